// The model backend of a run: the HTTP API session of the resolved account, or the bridge
// of an outside agent program, with the refusals of accounts and models that cannot run a
// session and the sentence that explains a missing key.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "cli/accounts/credentials.h"
#include "cli/options.h"
#include "cli/run/resolve.h"
#include "core/agent_session.h"
#include "core/providers/providers.h"

namespace vx::cli {

// Applies the rule on base-address overrides (--url, else VEXMOOR_BASE_URL: only for an
// account named outright or one without a key of its own) and opens the backend.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_run_backend(
    const CliOptions& options, const ResolvedAccount& account, AuthStoreCache& cache);

// A model switch of a running session: resolves the choice as --model would name it, opens
// its backend with the run's own rules on base-address overrides and applies the choice to
// the session. The pick is remembered for the next run (cli/run/remembered_pick.h). On
// failure the session stays as it was and the text says why.
struct RebuiltBackend {
  std::unique_ptr<ai::BackendRecord> backend;
  std::string endpoint;
};
[[nodiscard]] std::expected<RebuiltBackend, std::string> rebuild_session_backend(
    const CliOptions& run_options, AuthStoreCache& cache, core::AgentSession& session,
    const core::ModelChoice& choice);

// The backend of a model choice text ("MODEL@account") under the run's rules, for a side
// question asked from another thread: it reads the credentials afresh and touches no session.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_choice_backend(
    const CliOptions& run_options, const platform::EnvLookup& env, std::string_view choice);

[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string>
resolve_model_and_provider(const ResolvedAccount& account, AuthStoreCache& cache,
                           const std::optional<std::string>& base_override);

// The stored credential, else (without alias, or for `env`) the row's key variables.
[[nodiscard]] std::optional<AccountCredential> resolve_account_credential(
    const core::ProviderRow& row, const core::AccountAddress& address, AuthStoreCache& cache);

[[nodiscard]] std::string missing_key_error(const core::ProviderRow& row,
                                            const core::AccountAddress& address,
                                            AuthStoreCache& cache);

// Only `custom` is checked: it needs a base address and an API kind. The result is the row
// to speak (the Anthropic-dialect custom row for `anthropic`).
[[nodiscard]] std::expected<const core::ProviderRow*, std::string> check_custom_endpoint(
    const core::ProviderRow& row, const AccountCredential& credential);
[[nodiscard]] const core::ProviderRow* custom_dialect_row(const core::ProviderRow& row,
                                                          std::string_view api);

// The row, or one of the two decision rows for models that answer by choosing between
// options. Bit 0 of `flag` marks a decision model of the catalogue.
[[nodiscard]] const core::ProviderRow* special_model_ids(const core::ProviderRow& row,
                                                         std::string_view model, uint64_t flag);

}  // namespace vx::cli
