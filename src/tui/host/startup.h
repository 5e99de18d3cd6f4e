// The session's start-up: before any task starts it registers the session in
// its checkout's occupancy registry and, when other live sessions use the same
// working copy, asks whether to move into a fresh worktree, stay, resume or
// exit. The screen stays alive meanwhile, typed keys are kept for the event
// loop, and Ctrl+C or Ctrl+D ends the session quietly.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tui/app/state.h"
#include "tui/host/session_loop.h"
#include "tui/host/turn_sink.h"
#include "tui/prompts/inquiry.h"

namespace vx::tui {

// Present when this process continues a session from a restart hand-off.
struct StartupRequest {
  std::string first;  // sent as the session's first message; may be empty
  std::string into;   // the directory moved into; empty for a restart in place
};

// Interface events received or made during the start-up and not yet handled,
// in order; decoded keys are kept as TerminalInput.
using StartupBacklog = std::vector<UiEvent>;

struct StartupContext {
  App& app;
  int terminal_fd = 1;
  std::shared_ptr<UiEvents> ui;
  std::optional<std::string> dir;  // the working copy; none: the current directory
  std::optional<StartupRequest> request;
  // The session's occupancy slot, held for the whole session; the start-up
  // releases what it held before and puts the new one here.
  platform::UniqueFd* occupancy_lock = nullptr;
};

struct StartupOutcome {
  bool proceed = false;  // run the event loop; false: the session ends quietly
  StartupBacklog backlog;
  bool resume_picker = false;
  std::optional<TurnRequest> first_turn;  // the start-up request's message
};

// The error is one the session cannot go on after (a frame that cannot be
// written, a start-up thread that cannot start or answer); the caller gives
// the terminal back and reports it.
[[nodiscard]] std::expected<StartupOutcome, std::string> run_startup(StartupContext& ctx);

// Runs the interface while the start-up waits for the person's answer: draws,
// runs the App's timers, feeds typed keys to the open question and keeps
// every other event in `pending`. None: cancelled (Ctrl+C, Ctrl+D, the end of
// the input, the interface channel closed).
[[nodiscard]] std::expected<std::optional<QuestionReply>, std::string> wait_for_input(
    App& app, int fd, UiEvents& ui, QuestionReplies& answer, StartupBacklog& pending);

// Takes every decoded input into the backlog; false when a Ctrl+C or Ctrl+D
// was among them (it is not kept).
[[nodiscard]] bool drain_startup_keys(App& app, StartupBacklog& backlog);
// The same, then every interface event already waiting; false when something
// cancelled or the channel is closed.
[[nodiscard]] bool pump_startup_events(App& app, UiEvents& ui, StartupBacklog& backlog);

// The start-up on the loop's App and channels, then, unless it ended the
// session, the event loop with what the start-up kept. A move into a fresh
// worktree is left on the App for the host; the error ends the session.
// `request`: what a restart or a move handed over (none for a plain start).
[[nodiscard]] std::expected<void, std::string> run_startup_and_loop(
    SessionLoop& loop, platform::UniqueFd& occupancy_lock,
    std::optional<StartupRequest> request = std::nullopt);

}  // namespace vx::tui
