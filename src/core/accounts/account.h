// Account addresses `provider[/alias]` and model choices `NAME@account`: the
// parsers every flag, setting, store and command goes through. Pure functions.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/unicode_space.h"

namespace vx::core {

struct AccountAddress {
  std::string provider;              // never empty, never holds "/" or "@"
  std::optional<std::string> alias;  // 1..32 of [a-z0-9_.-]

  // The text form under which the account store keeps the account.
  std::string text() const;
  std::string written() const { return text(); }
  friend bool operator==(const AccountAddress&, const AccountAddress&) = default;
};

struct ModelChoice {
  std::optional<AccountAddress> account;
  std::optional<std::string> model;
  // The model name, then "@" and the account's text form when present.
  std::string text() const;
  std::string written() const { return text(); }
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

// Errors are one whole English sentence for the person.
[[nodiscard]] std::expected<AccountAddress, std::string> parse_account_address(
    std::string_view text);
[[nodiscard]] std::expected<AccountAddress, std::string> parse_provider_name(std::string_view text);
[[nodiscard]] std::expected<ModelChoice, std::string> parse_model_choice(std::string_view text);
[[nodiscard]] std::expected<void, std::string> check_model_name(std::string_view name);

// The provider part of an account name: the text before its first "/", or the whole name.
std::string_view account_provider_part(std::string_view account_name);
// An account of the Antigravity provider ("antigravity" or "antigravity/ALIAS"),
// whose model names may carry an effort level.
[[nodiscard]] inline bool is_antigravity_account(std::string_view account_name) {
  return account_provider_part(account_name) == "antigravity";
}

// Whether the stored account name is the account the address means (bytes, no folding).
bool address_matches(const AccountAddress& address, std::string_view stored_name);

// Every stored account of one provider: the bare one first, then the aliased
// ones in store order. A text that is not a provider name finds nothing.
std::vector<AccountAddress> find_accounts(std::span<const std::string> stored_names,
                                          std::string_view provider);

// The name with quotes, backslashes and controls escaped, as check_model_name's message
// shows it.
std::string escape_model_name(std::string_view name);


}  // namespace vx::core
