// Where an Alibaba balance query takes its key and base address from.
#include "core/accounts/balance_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ai/dialects/connect.h"
#include "ai/transport/auth_headers.h"
#include "ai/transport/http.h"
#include "ai/transport/url.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

const AuthStore& AuthStoreHolder::get() {
  if (!store) {
    auto read =
        config_dir ? read_auth_json(*config_dir) : std::expected<AuthStore, AuthError>(AuthStore{});
    store = read ? std::move(*read) : AuthStore{};
  }
  return *store;
}

std::optional<AccessKeyPair> account_access_key(const AccountAddress& address,
                                                AuthStoreHolder& holder,
                                                const platform::EnvLookup& env) {
  if (address.alias != "env")
    if (auto stored = stored_access_key(holder.get().accounts, address)) return stored;
  return ai::alibaba_access_key_from_env(env);
}

std::expected<ai::BalanceAnswer, std::string> fetch_balance(
    const AccountAddress& address, std::string_view default_base, AuthStoreHolder& holder,
    std::optional<AccessKeyPair> key, const platform::EnvLookup& env, uint64_t now,
    std::optional<std::string_view> origin) {
  if (!key) key = account_access_key(address, holder, env);
  if (!key)
    return ai::BalanceAnswer{
        fmt::format("usage needs an Alibaba Cloud AccessKey: «Cloud AccessKey» in the account's "
                    "panel of /accounts, vexmoor login {} --access-key (or {} and {})",
                    address.text(), "ALIBABA_CLOUD_ACCESS_KEY_ID",
                    "ALIBABA_CLOUD_ACCESS_KEY_SECRET"),
        std::nullopt};
  std::string base(default_base);
  if (address.alias != "env")
    if (std::string own = account_base(holder.get().accounts, address); !own.empty())
      base = std::move(own);
  return ai::alibaba_balance(base, *key, now, origin);
}

}  // namespace vx::core

namespace vx::core {
namespace {

// The scheme and host of an address; none without "://" or with nothing after it.
std::optional<std::string_view> address_origin(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const size_t end = address.find('/', scheme + 3);
  if ((end == std::string_view::npos ? address.size() : end) == scheme + 3) return std::nullopt;
  return address.substr(0, end);
}

using Reader = ai::BalanceReport (*)(std::string_view);

constexpr std::string_view kNoUsage = "the provider publishes no usage";
constexpr std::string_view kKeyOnSite =
    "an API key: its usage is on the provider's site, not asked here";

}  // namespace

std::string usage_address_on_base(std::string_view usage_address, std::string_view base) {
  base = platform::trim_unicode_space_lenient(base);
  const auto usage_origin = address_origin(usage_address);
  const auto base_origin = address_origin(base);
  if (!usage_origin || !base_origin) return std::string(usage_address);
  return fmt::format("{}{}", *base_origin, usage_address.substr(usage_origin->size()));
}

std::vector<ai::HttpHeader> balance_auth_headers(const ProviderRow& row,
                                                 const BalanceCredential& credential) {
  ai::Wire wire = row.wire;
  if (row.name == "custom" && credential.api.size() == 9 &&
      std::equal(credential.api.begin(), credential.api.end(), "anthropic",
                 [](char a, char b) { return (a | 0x20) == b; }))
    wire = ai::Wire::Anthropic;
  std::vector<ai::HttpHeader> h =
      ai::credential_headers(wire, credential.secret, credential.is_oauth, ai::EmptySecret::Omit);
  if (credential.is_oauth && !credential.account_id.empty() && row.sign_in == SignInKind::OpenAi &&
      wire == row.wire)
    h.push_back({"chatgpt-account-id", credential.account_id});
  return h;
}

std::expected<ai::HttpResponse, std::string> send_balance_request(
    std::string_view method, std::string_view address, std::span<const ai::HttpHeader> headers,
    std::string_view body) {
  auto url = ai::parse_url(address);
  if (!url) return std::unexpected(url.error().display());
  // A credential goes out only encrypted, or to this machine.
  if (!url->https && !ai::is_loopback_host(url->host))
    return std::unexpected(fmt::format("{}: a key is sent only over https", address));
  ai::HttpClient client(std::move(*url));
  const auto timeout = method == "GET" ? std::chrono::seconds(15) : std::chrono::seconds(30);
  auto answer = ai::http_request(client, method, headers, body, 65536, timeout);
  if (!answer) return std::unexpected(answer.error().display());
  return std::move(*answer);
}

std::string key_failure_text(uint16_t status, std::string_view fallback) {
  if (status == 401) return "key rejected (401): check that it has not been revoked";
  if (status == 403)
    return "access refused (403): the key was revoked, or the plan has no API access";
  return fmt::format("answer {}: {}", status, fallback);
}

BalanceOutcome parse_balance_answer(const ProviderRow& row, const BalanceCredential& credential,
                                    uint64_t now, const BalanceRequest& request) {
  using Kind = BalanceOutcome::Kind;
  const std::string usage = credential.base.empty()
                                ? std::string(row.usage_url)
                                : usage_address_on_base(row.usage_url, credential.base);
  if (usage.empty()) return {Kind::NotOffered, std::string(kNoUsage), std::nullopt, false};

  Reader reader = nullptr;
  const std::string_view p = row.name;
  if (p == "deepseek")
    reader = ai::parse_deepseek_balance;
  else if (p == "moonshot")
    reader = ai::parse_moonshot_balance;
  else if (p == "kimi")
    reader = ai::parse_kimi_usage;
  else if (p == "openrouter")
    reader = ai::parse_openrouter_key;
  else if (p == "saffrine")
    reader = ai::parse_saffrine_usage;
  else if (p == "cursor")
    reader = ai::parse_cursor_usage;
  else if (p == "anthropic" || p == "openai") {
    if (!credential.is_oauth)
      return {Kind::NotOffered, std::string(kKeyOnSite), std::nullopt, false};
    reader = p == "anthropic" ? ai::parse_anthropic_usage : ai::parse_openai_usage;
  } else if (p == "codex" && credential.is_oauth) {
    reader = ai::parse_openai_usage;
  }
  if (!reader) return {Kind::NotOffered, std::string(kNoUsage), std::nullopt, false};

  std::vector<ai::HttpHeader> headers = balance_auth_headers(row, credential);
  std::string_view method = "GET", body;
  if (row.wire == ai::Wire::Cursor) {
    method = "POST";
    body = "{}";
    headers = ai::connect_request_headers("application/json", credential.secret);
  }
  auto answer = request(method, usage, headers, body);
  if (!answer) return {Kind::Failed, answer.error(), std::nullopt, false};
  if (answer->status != 200) {
    const bool refused =
        answer->status == 401 ||
        (answer->status == 403 && answer->body.find("unauthenticated") != std::string::npos);
    return {Kind::Failed, key_failure_text(answer->status, "the balance was not given out"),
            std::nullopt, refused};
  }
  ai::BalanceReport report = reader(answer->body);
  if (report.empty()) return {Kind::Failed, "the answer could not be read", std::nullopt, false};
  std::string text = ai::format_balance(report, now);
  return {Kind::Balance, std::move(text), std::move(report), false};
}

}  // namespace vx::core
