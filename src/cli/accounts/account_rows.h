// One picture of the person's accounts for the account lists, the `auth` commands and the
// model pickers: where each comes from, whether it is in use, the one-line state of its
// credential; and the small address helpers those lists and the run setup share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "core/accounts/listing.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

using core::AccountRow;

struct ModelListEntry {
  std::string name;
  std::string label;
  uint64_t window = 0;   // left at 0 by these lists
  uint64_t efforts = 0;  // left at 0 by these lists
};
struct ModelListAnswer {
  std::vector<ModelListEntry> models;
  bool still_reading = false;
};

[[nodiscard]] std::vector<AccountRow> list_account_rows(
    const platform::EnvLookup& env, const std::optional<core::AccountAddress>& current);
// Appends the rows of the `codex` provider.
void codex_sign_in_state(const platform::EnvLookup& env,
                         const std::optional<core::AccountAddress>& current,
                         std::vector<AccountRow>& rows);
// The signed-in subscription accounts, as account texts.
[[nodiscard]] std::vector<std::string> list_external_cli_accounts(const platform::EnvLookup& env);

// The one-line state of an account's credential; `now` in Unix seconds.
// `env_key`: the provider's key variable is set, which a bare provider address
// with nothing saved runs on.
[[nodiscard]] std::string account_status_text(std::span<const core::AccountRecord> accounts,
                                              const core::AccountAddress& address, uint64_t now,
                                              bool env_key = false);
// "auth.json", or "auth.json · {who}" for a sign-in whose account text or token names one.
[[nodiscard]] std::string account_source_text(const core::AccountCredential& credential);

[[nodiscard]] ModelListAnswer claude_model_defaults(const platform::EnvLookup& env,
                                                    std::string_view account);

[[nodiscard]] core::AccountAddress env_account_address(const core::ProviderRow& row);
// The options with the account (and model, or none) replaced.
[[nodiscard]] CliOptions options_for_account(const CliOptions& options,
                                             const core::AccountAddress& address,
                                             std::optional<std::string_view> model);

}  // namespace vx::cli
