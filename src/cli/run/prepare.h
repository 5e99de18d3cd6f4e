// What the print and JSON-RPC front ends share before their first turn: the
// prompt read from standard input, the session assembled from the command line
// and the environment, its model backend (the account's, or the --replay
// scenario's), the interrupt handler wired to the session and its tools, and
// what a print run starts beside them: the watch of a parent session and the
// table of background jobs.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "cli/options.h"
#include "cli/run/session_setup.h"
#include "core/session/occupancy.h"
#include "platform/env.h"
#include "tools/shell/jobs.h"

namespace vx::cli {

struct PreparedRun {
  // The run's slot among its checkout's sessions; none outside a checkout.
  // Declared first so the slot is let go last.
  std::optional<core::session::OccupancyHold> occupancy;
  SessionSetup setup;
  std::unique_ptr<ai::BackendRecord> backend;  // none: `no_backend` says why
  std::string cwd;
  std::string no_backend{};
  // Declared last so the run's jobs are stopped first when it is let go.
  std::unique_ptr<tools::JobTableOwner> jobs{};
};

// Registers the run among the sessions of its git checkout: in its parent's
// group when VEXMOOR_TASK_PARENT (else VEXMOOR_TASK_WATCH) names this
// process's parent, else on its own. None outside a checkout, and none when
// the registration fails (a read-only checkout): the run goes on, warned on
// standard error with "cannot register checkout occupancy: ...". Only the
// interface asks instead, whether to try again or leave.
[[nodiscard]] std::optional<core::session::OccupancyHold> register_checkout_occupancy(
    const std::string& cwd, const platform::EnvLookup& env);

// A print run without a prompt and without a goal takes its prompt from
// standard input: read to its end (a read error keeps what came before it),
// trimmed of white space. Standard input that `-a -` names is left for the
// attachment. The error: the sentence saying that what came is not UTF-8 text.
[[nodiscard]] std::expected<void, std::string> read_prompt_from_stdin(CliOptions& options,
                                                                      int fd = 0);

// The run's first backend: the --replay scenario's, else the account's. The
// error is the sentence for the person.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_first_backend(
    const CliOptions& options, const SessionSetup& setup, AuthStoreCache& cache);

// The JSON-RPC server's run: occupancy, session (its start-up notice written
// to standard error, its id announced as none: the server keeps no log) and
// backend, warmed up. A backend the account cannot give is no failure: the
// run holds the sentence instead. The error is the sentence for the person
// (the caller prints it; status 2): a failed assembly, or a --replay file that
// cannot be read.
[[nodiscard]] std::expected<PreparedRun, std::string> prepare_run(const CliOptions& options,
                                                                  AuthStoreCache& cache);

// Installs the interrupt handler and hands the shared cancel flag to the
// run's backend (when there is one); assembly gave it to the session and its
// tools.
void arm_interrupts(PreparedRun& run);

// Print mode's run once its backend is open and its interrupts armed: the
// watch of the parent session when VEXMOOR_TASK_WATCH names this process's
// parent and standard input is free, the run's job table (every job still
// running is stopped when `run` is let go), and the backend's warm-up.
void start_print_run(PreparedRun& run, const CliOptions& options, const platform::EnvLookup& env);

// A short label of a base address for the interface: the host (after "://",
// up to the first "/" or "?") without its port and without a leading "www."
// or "api."; unless it begins with a digit, only the part before its first
// dot.
[[nodiscard]] std::string host_label(std::string_view base);

}  // namespace vx::cli
