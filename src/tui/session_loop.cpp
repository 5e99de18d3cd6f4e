#include "tui/session_loop.h"

#include <algorithm>
#include <utility>

namespace vx::tui {
namespace {

using Clock = std::chrono::steady_clock;

bool ends_turn(const UiEvent& e) {
  return std::holds_alternative<TurnCompleted>(e) || std::holds_alternative<TurnFailed>(e);
}

}  // namespace

std::optional<core::WorkerCommand> worker_command_for(AppAction action) {
  switch (app_action_kind(action)) {
    case AppActionKind::StartTurn:
      return core::WorkerCommand::of_turn(std::move(std::get<ActStartTurn>(action).request));
    case AppActionKind::Nothing:
    case AppActionKind::StopTurn:
    case AppActionKind::Steer:
    case AppActionKind::Quit:
    case AppActionKind::NothingDue:
      return std::nullopt;
    default:
      return std::nullopt;
  }
  return std::nullopt;
}

bool perform_app_action(SessionLoop& loop, AppAction action) {
  switch (app_action_kind(action)) {
    case AppActionKind::StopTurn:
      loop.cancel.set();
      return true;
    case AppActionKind::Steer:
      if (loop.steering) {
        std::lock_guard lock(loop.steering->mu);
        loop.steering->texts.push_back(std::move(std::get<ActSteer>(action).text));
      }
      return true;
    default:
      break;
  }
  if (auto command = worker_command_for(std::move(action)))
    return loop.worker->send(std::move(*command));
  return true;
}

std::expected<void, std::string> run_session_loop(SessionLoop& loop) {
  App& app = loop.app;
  (void)loop.worker->send(core::WorkerCommand{core::WorkerCommandKind::InterfaceReady, {}, {}});
  std::optional<platform::MonoTime> last_paint;
  bool frame_pending = false;
  auto paint = [&](platform::MonoTime now) -> std::expected<void, std::string> {
    frame_pending = false;
    last_paint = now;
    return draw_frame(app, loop.terminal_fd, now);
  };
  // The first frame at once: the banner and the input box.
  if (auto drawn = paint(Clock::now()); !drawn) return drawn;

  for (;;) {
    platform::MonoTime now = Clock::now();
    std::optional<AppAction> action;
    // Timers first when due, so that a steady stream of events cannot starve
    // a lone Esc or a retry that is due.
    if (auto wake = app_next_wakeup(app, now); wake && *wake <= now) {
      AppAction due = app_timer_step(app, now);
      if (app_action_kind(due) != AppActionKind::NothingDue) action = std::move(due);
    }
    if (!action && app_has_buffered_input(app)) {
      // What a read held after a request: one action per pass, so that each
      // reaches the worker before the next is decoded.
      action = decode_buffered_input(app, now);
    }
    if (!action) {
      platform::MonoTime deadline = frame_pending && last_paint ? *last_paint + kFramePeriod
                                                                : now + kIdleWake;
      if (auto wake = app_next_wakeup(app, now)) deadline = std::min(deadline, *wake);
      auto event = loop.ui->recv_for(std::max(deadline - now, Clock::duration::zero()));
      now = Clock::now();
      const auto size = std::pair(app.columns, app.rows);
      poll_window_size(app, loop.terminal_fd, now);
      if (std::pair(app.columns, app.rows) != size) frame_pending = true;
      if (!event) {
        if (loop.ui->closed()) break;
        // A frame the pacing kept back; a due timer is the next pass's.
        if (frame_pending)
          if (auto drawn = paint(now); !drawn) return drawn;
        continue;
      }
      if (ends_turn(*event) && loop.steering) {
        // Words queued too late for the turn that ended are in the input again.
        std::lock_guard lock(loop.steering->mu);
        loop.steering->texts.clear();
      }
      action = handle_event(app, std::move(*event), now);
    }
    if (app_action_kind(*action) == AppActionKind::Quit) break;
    if (!last_paint || now - *last_paint >= kFramePeriod) {
      if (auto drawn = paint(now); !drawn) return drawn;
    } else {
      frame_pending = true;
    }
    if (!perform_app_action(loop, std::move(*action))) break;
  }
  if (frame_pending)
    if (auto drawn = paint(Clock::now()); !drawn) return drawn;
  return {};
}

}  // namespace vx::tui
