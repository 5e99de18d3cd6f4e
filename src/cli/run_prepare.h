// What the print and JSON-RPC front ends share before their first turn: the
// prompt read from standard input, the session assembled from the command line
// and the environment, its model backend (the account's, or the --replay
// scenario's), and the interrupt handler wired to the session and its tools.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ai/backend.h"
#include "cli/options.h"
#include "cli/session_setup.h"
#include "core/session/occupancy.h"
#include "platform/env.h"

namespace vx::cli {

struct PreparedRun {
  // The run's slot among its checkout's sessions; none outside a checkout.
  // Declared first so the slot is let go last.
  std::optional<core::session::OccupancyHold> occupancy;
  SessionSetup setup;
  std::unique_ptr<ai::BackendRecord> backend;
  std::string cwd;
};

// Registers the run among the sessions of its git checkout: in its parent's
// group when VEXMOOR_TASK_PARENT (else VEXMOOR_TASK_WATCH) names this
// process's parent, else on its own. None outside a checkout. The error is
// the whole sentence, "cannot register checkout occupancy: ...".
[[nodiscard]] std::expected<std::optional<core::session::OccupancyHold>, std::string>
register_checkout_occupancy(const std::string& cwd, const platform::EnvLookup& env);

// A print run without a prompt and without a goal takes its prompt from
// standard input: read to its end (a read error keeps what came before it),
// empty unless valid UTF-8, trimmed of white space. Standard input that `-a -`
// names is left for the attachment.
void read_prompt_from_stdin(CliOptions& options, int fd = 0);

// The run's first backend: the --replay scenario's, else the account's. The
// error is the sentence for the person.
[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string> open_first_backend(
    const CliOptions& options, const SessionSetup& setup, AuthStoreCache& cache);

// The JSON-RPC server's run: occupancy, session and backend. The error is the
// sentence for the person (the caller prints it; status 2).
[[nodiscard]] std::expected<PreparedRun, std::string> prepare_run(const CliOptions& options,
                                                                  AuthStoreCache& cache);

// Installs the interrupt handler and hands the shared cancel flag to the
// session, its tools and its backend.
void arm_interrupts(PreparedRun& run);

}  // namespace vx::cli
