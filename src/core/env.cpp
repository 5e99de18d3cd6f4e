// The known-variable list is built from the provider table so that a new provider's
// variables are known without a second list to keep in step.
#include "core/env.h"

#include <algorithm>

#include "core/providers/providers.h"
#include "core/web/service.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The variables that override a row's sign-in client id and host. The device-code and
// Windsurf rows are named after the provider; both OpenAI sign-in rows share OpenAI's.
std::vector<std::string> sign_in_override_vars(const ProviderRow& row) {
  switch (row.sign_in) {
    case SignInKind::DeviceCode:
    case SignInKind::Windsurf: {
      const std::string base = upper_ascii(row.name);
      return {base + "_OAUTH_CLIENT_ID", base + "_OAUTH_HOST"};
    }
    case SignInKind::OpenAi:
      return {"OPENAI_OAUTH_CLIENT_ID", "OPENAI_OAUTH_HOST"};
    case SignInKind::Cursor:
      return {"CURSOR_OAUTH_HOST"};
    default:
      return {};
  }
}

std::vector<std::string> build_known_variables() {
  std::vector<std::string> names = {"VEXMOOR_BASE_URL",
                                    "VEXMOOR_CLAUDE",
                                    "VEXMOOR_AGY",
                                    "VEXMOOR_MUSE",
                                    "PATH",
                                    "XDG_CONFIG_HOME",
                                    "HOME",
                                    "XDG_DATA_HOME",
                                    "APPDATA",
                                    "LOCALAPPDATA",
                                    "USERPROFILE",
                                    "CODEX_HOME",
                                    "CLAUDE_CONFIG_DIR",
                                    "VEXMOOR_CODEX",
                                    "VEXMOOR_CODEX_AUTH",
                                    "ALIBABA_CLOUD_ACCESS_KEY_ID",
                                    "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
                                    "CLOUDFLARE_ACCOUNT_ID"};
  for (const ProviderRow& row : provider_table()) {
    for (std::string_view key : row.key_vars) names.emplace_back(key);
    for (std::string& v : sign_in_override_vars(row)) names.push_back(std::move(v));
  }
  for (auto kind = static_cast<int>(WebService::Xai); kind < static_cast<int>(WebService::NotWeb);
       ++kind)
    names.emplace_back(*web_service_key_var(static_cast<WebService>(kind)));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::span<const std::string> known_variables() {
  static const std::vector<std::string> names = build_known_variables();
  return names;
}

const platform::EnvLookup& process_env() {
  static const platform::ProcessEnv env(known_variables());
  return env;
}

std::optional<ProviderKeyRecord> env_key_record(const platform::EnvLookup& env) {
  for (const ProviderRow& row : provider_table())
    for (std::string_view var : row.key_vars)
      if (auto v = env.lookup(var); v && !platform::is_space(*v))
        return ProviderKeyRecord{
            std::string(row.name),
            std::vector<std::string>(row.key_vars.begin(), row.key_vars.end())};
  return std::nullopt;
}

std::optional<std::string> HidingEnv::lookup(std::string_view name) const {
  if (record_) {
    for (const std::string& key : record_->key_vars)
      if (key == name) return std::nullopt;
    if (auto web = web_service_key_var(web_service_kind(record_->provider)); web && *web == name)
      return std::nullopt;
  }
  return wrapped_.lookup(name);
}

platform::EnvPairs HidingEnv::snapshot() const {
  std::vector<platform::EnvPair> pairs;
  for (const std::string& name : known_variables())
    if (auto v = lookup(name)) pairs.emplace_back(name, std::move(*v));
  return platform::make_env_pairs(std::move(pairs));
}

}  // namespace vx::core
