// The account store of auth.json, as far as the import between homes needs it:
// accounts with their credential kind, the default account and the providers
// entries the reader did not recognise. A small stand-in until the store's
// reader and writer exist.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account.h"

namespace vx::core {

struct AccountRecord {
  std::string name;  // provider[/alias]
  // An API key, or a sign-in credential (tokens) when `api_key` is absent.
  std::optional<std::string> api_key;
};

struct AuthStore {
  std::vector<AccountRecord> accounts;
  std::optional<std::string> default_account;
  // Providers-map entries the reader did not recognise: name and raw JSON, kept unchanged.
  std::vector<std::pair<std::string, std::string>> unrecognised;
};

// Sets the default to the label (provider, then "/" and the alias) of the first
// account matching the address; fails with a sentence naming the address.
[[nodiscard]] std::expected<void, std::string> set_default_account(AuthStore& store,
                                                                   const AccountAddress& address);

}  // namespace vx::core
