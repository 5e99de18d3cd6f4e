// The handlers of the login dispatcher: `login`, `logout`, `auth` (listing, use, check),
// the AccessKey command and the saving of web-service keys, with the helpers they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/accounts/credentials.h"
#include "cli/login/console.h"
#include "cli/login/common.h"
#include "cli/options.h"
#include "core/accounts/auth.h"
#include "core/accounts/balance_query.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

// One account the key check walks: its address and its provider's row.
struct ProviderAccount {
  core::AccountAddress address;
  const core::ProviderRow* row = nullptr;
};
// The row's environment keys (`provider/env`, one per set variable), then its stored
// accounts (for cloudflare also those saved as `clef`).
[[nodiscard]] std::vector<ProviderAccount> provider_accounts(const core::ProviderRow& row,
                                                             const platform::EnvLookup& env,
                                                             const core::AuthStore* store);

// The store read under auth.json.lock, or none after printing "vexmoor: not written down: …".
[[nodiscard]] std::optional<core::LockedAuthStore> print_not_saved(
    std::expected<core::LockedAuthStore, core::AuthError> locked, LoginConsole& out);

// The display name, with " (alias)" for an aliased address.
[[nodiscard]] std::string account_title(const core::ProviderRow& row,
                                        const core::AccountAddress& address);

// The free check of a key: "key accepted", or the words of the refusal; nothing is sent
// where the provider has no cheap address.
struct KeyCheck {
  bool accepted = false;
  std::string text;
};
[[nodiscard]] KeyCheck check_saved_key(const core::ProviderRow& row,
                                       const AccountCredential& credential);

[[nodiscard]] LoginOutcome login_command(const LoginArgs& args, const platform::EnvLookup& env,
                                         const core::AuthStore& store,
                                         const std::filesystem::path& config, bool interactive,
                                         LoginConsole& out);
[[nodiscard]] int logout_command(const LoginArgs& args, const core::AuthStore& store,
                                 const std::filesystem::path& config, bool interactive,
                                 LoginConsole& out);
void auth_list_command(const platform::EnvLookup& env, const core::AuthStore& store,
                       LoginConsole& out);
[[nodiscard]] int auth_use_command(const LoginArgs& args, const std::filesystem::path& config,
                                   const platform::EnvLookup& env, LoginConsole& out);
[[nodiscard]] int auth_check_command(const LoginArgs& args, const platform::EnvLookup& env,
                                     const core::AuthStore& store, LoginConsole& out);
[[nodiscard]] int auth_balance_command(const LoginArgs& args, const platform::EnvLookup& env,
                                       const core::AuthStore& store, bool interactive,
                                       LoginConsole& out);
// One account's balance: muse and agy keep their own usage, Alibaba asks with its AccessKey
// (offering to take one on a terminal), every other provider at its usage address with its
// token renewed when due and once more after a refusal.
[[nodiscard]] core::BalanceOutcome balance_of(const ProviderAccount& entry,
                                              const platform::EnvLookup& env,
                                              core::AuthStoreHolder& holder, AuthStoreCache& cache,
                                              bool interactive, LoginConsole& out);
[[nodiscard]] int access_key_command(const LoginArgs& args, const core::AuthStore& store,
                                     const std::filesystem::path& config, bool interactive,
                                     LoginConsole& out);

// After a sign-in to alibaba or alibaba-plan on a terminal: asks for the AccessKey pair that
// `auth balance` needs, as an optional question; skipping or failing changes nothing.
void offer_alibaba_access_key(const std::filesystem::path& config,
                              const core::AccountAddress& address, LoginConsole& out);

// Saves a key, endpoint and API type without a sign-in; the sentence for the person.
struct SaveAnswer {
  bool failed = false;
  std::string text;
};
[[nodiscard]] SaveAnswer add_web_account(std::string_view provider, std::string_view alias,
                                         std::string_view key, std::string_view base,
                                         std::string_view api, const platform::EnvLookup& env);

}  // namespace vx::cli
