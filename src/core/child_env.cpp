// Process-wide lists behind read-write locks: many threads start children,
// few change the lists (run setup, settings reload, MCP configuration).
#include "core/child_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/account_keys.h"
#include "core/providers/providers.h"

namespace vx::core {
namespace {

constexpr std::array<std::string_view, 43> kSecretNames = {
    "DEEPSEEK_API_KEY",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "OPENAI_API_KEY",
    "GEMINI_API_KEY",
    "GOOGLE_API_KEY",
    "OPENROUTER_API_KEY",
    "XAI_API_KEY",
    "DASHSCOPE_API_KEY",
    "KIMI_API_KEY",
    "MISTRAL_API_KEY",
    "MOONSHOT_API_KEY",
    "INFRON_API_KEY",
    "NOUS_API_KEY",
    "VORNHOLT_API_KEY",
    "MODEL_API_KEY",
    "META_API_KEY",
    "QUORVANE_API_KEY",
    "XIAOMI_API_KEY",
    "XIAOMI_SGP_API_KEY",
    "XIAOMI_AMS_API_KEY",
    "XIAOMI_CN_API_KEY",
    "ZAI_API_KEY",
    "CEREBRAS_API_KEY",
    "OPENGATEWAY_API_KEY",
    "INCO_API_KEY",
    "LITHOSAI_API_KEY",
    "ALIBABA_API_KEY",
    "ALIBABA_PLAN_API_KEY",
    "ALIBABA_CLOUD_ACCESS_KEY_ID",
    "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
    "CLOUDFLARE_API_TOKEN",
    "DEVIN_API_KEY",
    "CURSOR_ACCESS_TOKEN",
    "PERPLEXITY_API_KEY",
    "FIRECRAWL_API_KEY",
    "BRAVE_API_KEY",
    "TAVILY_API_KEY",
    "EXA_API_KEY",
    "ONION_API_KEY",
    "CONTEXT_API_KEY",
};

std::shared_mutex g_extra_mu;
std::vector<std::string> g_extra;  // guarded by g_extra_mu
std::shared_mutex g_pass_mu;
std::vector<std::string> g_pass;  // guarded by g_pass_mu
std::mutex g_session_mu;
std::string g_session;  // guarded by g_session_mu

bool holds(const auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void add_extra_secret_name(std::string_view name) {
  if (holds(kSecretNames, name)) return;
  std::unique_lock lock(g_extra_mu);
  if (!holds(g_extra, name)) g_extra.emplace_back(name);
}

void set_env_passthrough(const std::vector<std::string>& names) {
  std::unique_lock lock(g_pass_mu);
  g_pass = names;
}

void scrub_provider_env(platform::Environment& env, std::span<const std::string_view> keep) {
  std::shared_lock pass_lock(g_pass_mu);
  std::shared_lock extra_lock(g_extra_mu);
  // A secret passes only when named: "*" lets the rest of the environment
  // through, which it is anyway, but never a key that went unnamed.
  auto consider = [&](std::string_view name) {
    if (holds(keep, name) || holds(g_pass, name)) return;
    env.unset(name);
  };
  for (auto name : kSecretNames) consider(name);
  for (const auto& name : g_extra) consider(name);
}

std::optional<std::string> wildcard_held_keys_notice(const platform::Environment& env) {
  std::shared_lock pass_lock(g_pass_mu);
  std::shared_lock extra_lock(g_extra_mu);
  if (!holds(g_pass, "*")) return std::nullopt;
  std::string held;
  auto consider = [&](std::string_view name) {
    if (holds(g_pass, name) || !env.get(name)) return;
    if (!held.empty()) held += ", ";
    held += name;
  };
  for (auto name : kSecretNames) consider(name);
  for (const auto& name : g_extra) consider(name);
  if (held.empty()) return std::nullopt;
  return fmt::format(
      "env_passthrough \"*\" passes no provider key: {} held back from shell commands and other "
      "child programs \xE2\x80\x94 name a key in env_passthrough to pass it",
      held);
}

namespace {

// Tokens an account reads beside its provider's key variables, by provider.
struct AccountTokens {
  std::string_view provider;
  std::initializer_list<std::string_view> names;
};
const AccountTokens kAccountTokens[] = {
    {"anthropic", {"ANTHROPIC_AUTH_TOKEN"}},
    {"claude-code",
     {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
      "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"}},
    {"alibaba", {"ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET"}},
    {"alibaba-plan", {"ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET"}},
};

}  // namespace

void scrub_other_accounts_env(platform::Environment& env, std::string_view provider) {
  std::vector<std::string_view> keep;
  if (const ProviderRow* own = find_provider(provider))
    keep.assign(own->key_vars.begin(), own->key_vars.end());
  for (const auto& t : kAccountTokens)
    if (t.provider == provider) keep.insert(keep.end(), t.names.begin(), t.names.end());
  std::shared_lock pass_lock(g_pass_mu);
  auto consider = [&](std::string_view name) {
    if (holds(keep, name) || holds(g_pass, name)) return;
    env.unset(name);
  };
  for (const ProviderRow& row : provider_table())
    for (std::string_view name : row.key_vars) consider(name);
  for (const auto& t : kAccountTokens)
    for (std::string_view name : t.names) consider(name);
}

void set_announced_session_id(std::string_view id) {
  std::lock_guard lock(g_session_mu);
  g_session = id;
}

std::optional<std::string> announced_session_id() {
  std::lock_guard lock(g_session_mu);
  if (g_session.empty()) return std::nullopt;
  return g_session;
}

platform::Environment scrubbed_child_env(const platform::Environment* base) {
  platform::Environment env = base ? *base : platform::Environment::of_process();
  env.unset("VEXMOOR_PERMISSION");
  scrub_provider_env(env);
  if (auto sid = announced_session_id()) env.set("VEXMOOR_SESSION", *sid);
  return env;
}

std::optional<std::string> pass_session_env() {
  if (const char* own = std::getenv("VEXMOOR_SESSION")) return std::string(own);
  return announced_session_id();
}

}  // namespace vx::core
