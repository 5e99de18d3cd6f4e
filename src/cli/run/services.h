// Services run setup hands a session before its first turn, beside the assembly itself: the
// run's account label, the backends of side models (the permission checker, the compactor)
// built on demand with the session's account as their default, the context-window lookup,
// the catalogue refresher, the environment a child run sees, and the short texts of a
// subagent that ran out of time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "cli/options.h"
#include "cli/run/resolve.h"
#include "cli/task/relay.h"
#include "core/accounts/account.h"
#include "core/agent_session.h"
#include "core/catalog/catalog.h"
#include "core/turn/compaction.h"
#include "core/settings/record.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace vx::cli {

// "ran out of its N minute(s); done so far: TEXT" (trimmed; "nothing" when empty).
std::string task_timeout_note(uint64_t minutes, std::string_view done);

// A model choice whose account, when it names none, is the default account.
[[nodiscard]] std::expected<core::ModelChoice, std::string> choice_with_default_account(
    std::string_view choice, std::string_view default_account);

// A side model's backend as a run builds it for a model choice: the backend, the model it
// runs and the account's label ("provider[/alias]").
struct SideBackend {
  std::unique_ptr<ai::BackendRecord> backend;
  std::string model;
  std::string label;
};
// Builds the backend of a parsed choice (its account named); the error is a sentence. May be
// called on any thread, long after run setup.
using BackendResolver =
    std::function<std::expected<SideBackend, std::string>(const core::ModelChoice& choice)>;

// The run's resolver: the choice is resolved as a command line naming it would be, from a
// snapshot of the environment taken now, and its backend opened. The run's base-address
// override goes along only to the account it serves. `as_checker`: the backends judge tool
// calls, so the checker service's models are opened rather than refused.
[[nodiscard]] BackendResolver run_backend_resolver(const CliOptions& options,
                                                   const ResolvedAccount& account,
                                                   const platform::EnvLookup& env,
                                                   bool as_checker = false);

// The checker's backend for a choice text: the choice parsed (it must name its account), its
// backend built by the resolver, and its label the choice's account address.
struct CheckerBackend {
  std::string label;
  std::unique_ptr<ai::ModelBackend> backend;
  std::string model;
};
[[nodiscard]] std::expected<CheckerBackend, std::string> checker_factory_call(
    std::string_view choice, const BackendResolver& resolver);

// Puts the permission checker's choice (none: the session's own model judges) and its effort
// byte (6: unset) into the session's permission state, with the factory that connects it when
// a call first needs judging; a different choice than before drops the old connection.
// Without a permission state, nothing.
void install_checker_factory(core::AgentSession& session, std::optional<std::string> choice,
                             uint8_t effort, BackendResolver resolver);

// Installs the session's context-window lookup, made of the settings' `[windows]` entries and
// fold point, the configuration directory and the Codex home as the environment names them
// now: the `[windows]` entry, then (for a codex account) the Codex home's configuration, the
// model catalogue and the built-in table. A window no person set counts as learned, so that
// a request that outgrows it lets it go. Starts the session's window knowledge afresh.
void set_context_window_lookup(core::AgentSession& session, const core::Settings& settings,
                               const platform::EnvLookup& env);

// The session's compactor: the settings' `compactor` role, taking the session's account when
// it names none; the base-address override goes with it only to the account it serves. None
// with --replay or without the role.
[[nodiscard]] std::optional<core::CompactorConnection> compactor_connection(
    const CliOptions& options, const core::Settings& settings, const ResolvedAccount& account,
    const platform::EnvLookup& env);

// The subagent side of the parent-child link, for a run started by a parent session: the
// parent's messages come in on standard input while the turn runs. `watch` starts the thread
// that reads them (with the cancel flag, the input queue it feeds and, when the parent
// answers this run's permission questions, the channel its answers go to: the run's asker
// then puts its questions to the parent) and is called only when a watch is due:
// standard input is free (no prompt or `-a -` from it) and VEXMOOR_TASK_WATCH names this
// process's parent. Before that, an interrupt flag of the process becomes the session's
// cancel flag. Answers whether the watch was started.
using TaskWatchStart = std::function<void(platform::CancelFlag cancel,
                                          std::shared_ptr<core::TurnQueue> queue,
                                          std::shared_ptr<AnswerChannel> answers)>;
bool start_task_watch(core::AgentSession& session, const CliOptions& options,
                      const platform::EnvLookup& env,
                      std::optional<platform::CancelFlag> interrupt_flag,
                      const TaskWatchStart& watch);

// Puts the run's account on the session: "provider[/alias]". Another account than before
// starts its context-window knowledge and fold threshold afresh.
void set_run_account(core::AgentSession& session, const core::AccountAddress& account);
// The same for a run: without a resolved account only the attachments flag is set (a continued
// history's attachments are read back); with one, the flag is set when --url or
// VEXMOOR_BASE_URL gives an address, else it is the provider row's own.
void set_run_account(core::AgentSession& session, const CliOptions& options,
                     const platform::EnvLookup& env, const ResolvedAccount* account);

// Whether the catalogue entry of the account is due for a refresh: never for a Claude Code
// account; not while its exact entry was taken less than six hours ago (or the clock reads
// before the epoch).
[[nodiscard]] bool catalog_refresh_due(const core::ModelCatalog& catalog, std::string_view account,
                                       const platform::Clock& clock);
// Refreshes the account's entry when due through `refresh` (true on success); answers whether
// a refresh was made and succeeded.
bool refresh_stale_catalog(const std::optional<std::filesystem::path>& config_dir,
                           std::string_view account,
                           const std::function<bool(std::string_view account)>& refresh,
                           const platform::Clock& clock = platform::system_clock());

// The process environment with some variables replaced or removed (a value of none removes).
// The process environment must outlive it.
class OverrideEnv final : public platform::EnvLookup {
 public:
  OverrideEnv(const platform::EnvLookup& inner,
              std::vector<std::pair<std::string, std::optional<std::string>>> overrides)
      : inner_(inner), overrides_(std::move(overrides)) {}
  std::optional<std::string> lookup(std::string_view name) const override;
  // The known variables, in their order, with the overrides applied.
  platform::EnvPairs snapshot() const override;
  bool stdin_is_terminal() const override { return inner_.stdin_is_terminal(); }

 private:
  const platform::EnvLookup& inner_;
  std::vector<std::pair<std::string, std::optional<std::string>>> overrides_;
};

}  // namespace vx::cli
