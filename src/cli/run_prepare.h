// What the print and JSON-RPC front ends share before their first turn: the
// session assembled from the command line and the environment, its model
// backend (the account's, or the --replay scenario's), and the interrupt
// handler wired to the session and its tools.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ai/backend.h"
#include "cli/options.h"
#include "cli/session_setup.h"

namespace vx::cli {

struct PreparedRun {
  SessionSetup setup;
  std::unique_ptr<ai::BackendRecord> backend;
  std::string cwd;
};

// The error is the sentence for the person (the caller prints it; status 2).
[[nodiscard]] std::expected<PreparedRun, std::string> prepare_run(const CliOptions& options,
                                                                  AuthStoreCache& cache);

// Installs the interrupt handler and hands the shared cancel flag to the
// session, its tools and its backend.
void arm_interrupts(PreparedRun& run);

}  // namespace vx::cli
