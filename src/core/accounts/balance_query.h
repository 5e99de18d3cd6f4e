// The balance query of an Alibaba Model Studio account (`alibaba`, `alibaba-plan`): the
// AccessKey it signs with and the base address that picks the region come from the account
// store or the environment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/money/balance.h"
#include "ai/transport/http_message.h"
#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::core {

// The caller's holder of the account store: loaded by the first query that needs it, then
// reused. A missing directory or an unreadable store leaves it empty.
struct AuthStoreHolder {
  std::optional<std::filesystem::path> config_dir;
  std::optional<AuthStore> store;
  const AuthStore& get();
};

// The account's AccessKey: the environment's for the alias `env`, else the pair stored on the
// first matching account, else the environment's.
std::optional<AccessKeyPair> account_access_key(const AccountAddress& address,
                                                AuthStoreHolder& holder,
                                                const platform::EnvLookup& env);

// The text to show (and the report) of an Alibaba account's balance, or an error text.
std::expected<ai::BalanceAnswer, std::string> fetch_balance(
    const AccountAddress& address, std::string_view default_base, AuthStoreHolder& holder,
    std::optional<AccessKeyPair> key, const platform::EnvLookup& env, uint64_t now,
    std::optional<std::string_view> origin = {});

// The usage address moved onto the account's own base: the base's scheme and host take the
// place of the usage address's, whose path and query stay. A text without a host (nothing
// between "://" and the next "/") leaves the usage address as it is.
[[nodiscard]] std::string usage_address_on_base(std::string_view usage_address,
                                                std::string_view base);

// What a balance question is asked with.
struct BalanceCredential {
  std::string secret;      // API key or access token
  std::string base;        // the account's own base address, may be empty
  std::string account_id;  // some sign-ins name the provider's account
  std::string api;         // "anthropic" or "openai" for `custom` keys
  bool is_oauth = false;
};

struct BalanceOutcome {
  enum class Kind : uint8_t { Balance, NotOffered, Failed } kind = Kind::NotOffered;
  std::string text;
  std::optional<ai::BalanceReport> report;  // Balance only
  bool refused = false;                     // Failed: the service turned the credential away
};

// The authentication headers of a side request for the row's dialect.
[[nodiscard]] std::vector<ai::HttpHeader> balance_auth_headers(const ProviderRow& row,
                                                               const BalanceCredential& credential);

// One request of a balance question: method, address, headers, body; the answer of any
// status, or a failure text.
using BalanceRequest = std::function<std::expected<ai::HttpResponse, std::string>(
    std::string_view method, std::string_view address, std::span<const ai::HttpHeader> headers,
    std::string_view body)>;
// Sends over https, or plain http to a loopback host only; answers cut at 64 KiB, 15 s for
// a GET and 30 s for a POST.
[[nodiscard]] std::expected<ai::HttpResponse, std::string> send_balance_request(
    std::string_view method, std::string_view address, std::span<const ai::HttpHeader> headers,
    std::string_view body);

// "key rejected (401): …", "access refused (403): …", "answer {status}: {fallback}".
[[nodiscard]] std::string key_failure_text(uint16_t status, std::string_view fallback);

// The balance of a provider other than the Alibaba ones: one request to its usage address,
// read by the provider's reader. `now` places the resets in the text.
[[nodiscard]] BalanceOutcome parse_balance_answer(
    const ProviderRow& row, const BalanceCredential& credential, uint64_t now,
    const BalanceRequest& request = send_balance_request);

}  // namespace vx::core
