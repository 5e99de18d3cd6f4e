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

namespace vx::ai {
class ReplayState;
}

namespace vx::cli {

// Applies the rule on base-address overrides (--url, else VEXMOOR_BASE_URL: only for an
// account named outright or one without a key of its own) and opens the backend.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_run_backend(
    const CliOptions& options, const ResolvedAccount& account, AuthStoreCache& cache);

// What every pick after the start needs of the run: the base address given for it (--url,
// else VEXMOOR_BASE_URL) together with the one account that address belongs to (the account
// the run starts on, when the override serves it), and whether the run replays a file. A key
// is only ever sent to its own account's address: any other account a pick names goes to its
// stored base, else its provider's own address.
struct RunPicks {
  std::optional<core::AccountAddress> account;  // set exactly when `base` is
  std::optional<std::string> base;
  bool replay = false;
  // The recorded answers of a replayed run and the file they come from: every pick reads on
  // in them, in the picked provider's dialect, and nothing goes to any host.
  std::shared_ptr<ai::ReplayState> replay_answers;
  std::string replay_file;
  // The run's address when `picked` is the account it belongs to (`same_account`), else none.
  [[nodiscard]] std::optional<std::string> base_for(const core::AccountAddress& picked) const;
};
// `first` is the run's first backend: a replayed run's picks share its answers.
[[nodiscard]] RunPicks run_picks(const CliOptions& options, const ResolvedAccount& start,
                                 const platform::EnvLookup& env,
                                 const ai::BackendRecord* first = nullptr);

// The one road every pick after the start takes (a /model or F2 choice, the fallback chain,
// the limits switch, JSON-RPC `session.model`, a side question, a checker or compactor model,
// a sign-in's rebuilt backend): the choice is resolved as --model would name it (a bare model
// stays on `current`; one naming only an account takes the account's first saved model, else
// its provider's default), and its backend is opened at that account's own address. A pick of
// an account without a credential is refused with the sentence that says how to sign in. In a
// replayed run the pick needs no key and reaches no host: the backend reads the run's next
// recorded answers in the picked provider's dialect. A model that only chooses between options
// (the checker service) cannot carry a session and is refused, unless `as_checker`: it is
// picked to judge tool calls, which is what it is for.
struct PickedBackend {
  ResolvedAccount account;
  std::unique_ptr<ai::BackendRecord> backend;
  std::string endpoint;  // the address the backend speaks to
};
[[nodiscard]] std::expected<PickedBackend, std::string> open_picked_backend(
    const RunPicks& run, AuthStoreCache& cache, const core::ModelChoice& choice,
    const std::optional<core::AccountAddress>& current = std::nullopt, bool as_checker = false);

// A model switch of a running session: the pick above applied to the session, and remembered
// for the next run (cli/run/remembered_pick.h). On failure the session stays as it was and the
// text says why.
[[nodiscard]] std::expected<PickedBackend, std::string> rebuild_session_backend(
    const RunPicks& run, AuthStoreCache& cache, core::AgentSession& session,
    const core::ModelChoice& choice);

// The backend of a model choice text ("MODEL@account") for a side question asked from another
// thread: it reads the credentials afresh and touches no session.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_choice_backend(
    const RunPicks& run, const platform::EnvLookup& env, std::string_view choice);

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
