// The interactive host: runs one full-screen session on the terminal from
// the first byte written to it to the last. It takes the terminal, builds
// the interface's state, starts the input reader and the session worker,
// writes the welcome banner, runs the event loop and, when the loop ends,
// stops the threads in order and gives the terminal back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/agent_session.h"
#include "core/settings.h"
#include "core/worker/types.h"

namespace vx::core::session {
struct SessionRecorder;
}

namespace vx::tui {

// What the run assembly hands the host. The session, the model slot and the
// recorder belong to the caller and outlive the call; the worker's thread
// alone uses them while the session runs.
struct SessionStackRun {
  core::AgentSession* session = nullptr;
  core::WorkerModel* model = nullptr;
  core::session::SessionRecorder* recorder = nullptr;  // none with --no-session
  const core::Settings* settings = nullptr;
  // The worker's context as the run assembly filled it (limits switch,
  // fold recorder, compactor); the host adds the interface's channel.
  core::WorkerContext worker;
  bool full_screen = true;
  std::string version_line;
  std::optional<std::string> project_root;
  // The terminal's descriptor (standard output; a pseudo-terminal in tests)
  // and the descriptor the input reader reads.
  int terminal_fd = 1;
  int input_fd = 0;
};

// How the session ended, for the resume hint.
struct InteractiveExit {
  std::optional<std::string> session_id;
  std::optional<std::string> log_path;
  std::optional<std::string> note;
  uint8_t mode = 3;
  // The fresh worktree the start-up created for the session to move into.
  std::optional<std::string> move_into;
};

// Hangup (the terminal closed), termination and interrupt signals end an
// interactive session as a quit does, with its log finished and the
// terminal given back. Blocks them in the calling thread, so that every
// thread started afterwards inherits the mask and the host's own signal
// thread receives them; call it before any other thread starts.
void block_session_signals();

// The error is the reason the interactive mode could not start (the terminal
// cannot be taken, the reader cannot start) or the loop's own error.
[[nodiscard]] std::expected<InteractiveExit, std::string> run_session_stack(SessionStackRun run);

}  // namespace vx::tui
