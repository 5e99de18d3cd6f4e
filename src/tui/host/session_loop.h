// The interactive session's event loop: the only place where the interface
// thread waits. One pass takes one event (or runs the timers when none comes
// in time), lets the App handle it, paints at most once every 1/120 s and
// performs the App's action: a turn for the session worker, a stop, steering
// words, or the end of the session.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/worker/session_worker.h"
#include "platform/cancel.h"
#include "tui/app/app.h"
#include "tui/host/turn_sink.h"
#include "tui/services/jobs.h"

namespace vx::tui {

class TerminalGuard;
struct ReaderControl;

// Frames after events are painted at most this often; a burst of events
// between two paints yields one frame.
inline constexpr std::chrono::nanoseconds kFramePeriod{8'333'000};
// While only streamed text came since the last frame: ten frames a second show a word or
// two at a time at a model's pace, faster than a person reads, and each frame costs the
// terminal (and a remote link) its cursor moves there and back.
inline constexpr std::chrono::nanoseconds kStreamFramePeriod{100'000'000};
// At a slower pace a frame of text waits for about this much of it, up to the longer period:
// a few words at a time either way.
inline constexpr std::size_t kStreamFrameBytes = 48;
inline constexpr std::chrono::nanoseconds kSlowStreamFramePeriod{200'000'000};
// Without events the loop still wakes this often to notice a resize.
inline constexpr std::chrono::milliseconds kIdleWake{200};

// What the host lends the loop.
struct SessionLoop {
  App& app;
  std::shared_ptr<UiEvents> ui;
  std::shared_ptr<core::WorkerCommands> worker;
  platform::CancelFlag cancel;                // the running turn stops when it is set
  std::shared_ptr<core::TurnQueue> steering;  // words the running turn takes between steps
  int terminal_fd = 1;
  // A size change of the terminal arrives as a `Resize` event (the session's signal
  // thread): the loop need not look for one while idle.
  bool size_signals = false;
  // Events the start-up kept (typed keys first of all), handled before any
  // new one.
  std::vector<UiEvent> backlog{};
  // The background service jobs; none runs without a table.
  std::shared_ptr<ServiceJobTable> services{};
  // The terminal and the input reader, lent to a program that takes the
  // terminal for a while (Ctrl+G's editor); without them Ctrl+G does nothing.
  TerminalGuard* terminal = nullptr;
  ReaderControl* reader = nullptr;
  // The list of this directory's sessions opens as the loop starts (a bare
  // --resume, or the start-up's answer "resume").
  bool resume_picker = false;
};

// The worker's command of an action, by meaning; none for an action the loop
// performs itself or that asks nothing of the worker.
[[nodiscard]] std::optional<core::WorkerCommand> worker_command_for(AppAction action);

// Performs one action; false only when the worker is gone.
bool perform_app_action(SessionLoop& loop, AppAction action);

// Hands the worker what the App produced while handling an event: each sent
// input not yet recorded, oldest first. False when the worker is gone.
bool forward_app_output(SessionLoop& loop);

// When the loop must wake next without an event: the frame the pacing holds
// back, else the App's next animation or timer, else the idle wake that
// notices a resize (none when the terminal reports its size in-band or the
// size changes come as events: `size_signals`). A held frame is due `period` after the last.
[[nodiscard]] std::optional<platform::MonoTime> receive_deadline(
    const App& app, bool frame_pending, std::optional<platform::MonoTime> last_paint,
    platform::MonoTime now, bool size_signals = false,
    std::chrono::nanoseconds period = kFramePeriod);

// Joins to `first`, a piece of streamed text, the pieces of the same text queued behind it,
// so that a fast answer costs the screen one event per pass instead of one per piece. The
// first other event met is taken out into `held`, to be handled next; nothing is lost or
// moved past another event.
void join_queued_text(UiEvents& ui, UiEvent& first, std::optional<UiEvent>& held);

// Runs until the App asks to quit, the terminal's input ends, the interface
// channel closes or the worker is gone. The error is a frame that could not
// be written.
[[nodiscard]] std::expected<void, std::string> run_session_loop(SessionLoop& loop);

}  // namespace vx::tui
