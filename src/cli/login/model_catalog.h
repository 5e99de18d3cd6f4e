// Fetched model lists kept in models.toml (the /model list), the refresh of one account's
// table from its provider, and `vexmoor auth models`, which lists, remembers and tells how to
// choose a model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/accounts/credentials.h"
#include "cli/login/console.h"
#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/providers/providers.h"
#include "platform/env.h"

namespace vx::cli {

// "1 model", "2 models".
[[nodiscard]] std::string model_count_text(uint64_t n);

// Writes the list into the account's table (pinned models the list lacks are kept) and says
// what was kept; failures are words on `out`, never a status.
void remember_model_list(const std::filesystem::path& config_dir, std::string_view account,
                         const std::vector<core::ModelCatalogInfo>& entries, LoginConsole& out);

// One refresh of the account's table from its provider; true on failure. `address`, when
// given, is where this run sends the account's requests (its --url): the list is asked there
// rather than at the base the account keeps.
[[nodiscard]] bool refresh_model_catalog(std::string_view account, const platform::EnvLookup& env,
                                         LoginConsole& out,
                                         const std::optional<std::string>& address = std::nullopt);

// After a list was asked with a Cloudflare account id found from the token: the id is kept as
// the stored account's base, so that the next listing need not ask for it again. Only an
// account of auth.json whose key is the one used and whose base is still empty is changed;
// a failure changes nothing and says nothing.
void keep_cloudflare_account_id(const core::ProviderRow& row, const core::AccountAddress& address,
                                const AccountCredential& credential,
                                const std::filesystem::path& config_dir, LoginConsole& out);

void print_model_listing(std::string_view account, const std::vector<core::ModelCatalogInfo>& entries,
                         bool more, LoginConsole& out);

// Status 0 listed, 1 the provider could not be asked, 2 the command cannot start.
[[nodiscard]] int auth_models_command(const std::optional<std::string>& account_text,
                                      const platform::EnvLookup& env,
                                      const std::filesystem::path& config_dir, LoginConsole& out);

}  // namespace vx::cli
