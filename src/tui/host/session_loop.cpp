#include "tui/host/session_loop.h"

#include <algorithm>
#include <utility>

#include "core/turn/queue.h"
#include "platform/check.h"
#include "platform/pages.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/sign_in_handover.h"
#include "tui/app/worker_route.h"
#include "tui/commands/session_commands.h"
#include "tui/host/pointer_jobs.h"
#include "tui/input/editor_handover.h"
#include "tui/input/suggest.h"
#include "tui/main/status.h"
#include "tui/services/index_command.h"
#include "tui/ship/state.h"
#include "tui/term/opener.h"
#include "tui/ultra/step.h"

namespace vx::tui {
namespace {

using Clock = std::chrono::steady_clock;

bool ends_turn(const UiEvent& e) {
  return std::holds_alternative<TurnCompleted>(e) || std::holds_alternative<TurnFailed>(e);
}

void earliest(std::optional<platform::MonoTime>& at, std::optional<platform::MonoTime> t) {
  if (t && (!at || *t < *at)) at = t;
}

// What the loop keeps between passes.
struct Pacing {
  std::optional<platform::MonoTime> last_paint;
  bool frame_pending = false;
  // Only streamed text is waiting to be shown: the frame may wait longer.
  bool text_only = true;
  // Streamed text since the last frame, and the period a frame of text alone waits.
  std::size_t text_bytes = 0;
  std::chrono::nanoseconds text_period = kStreamFramePeriod;
  std::chrono::nanoseconds period() const { return text_only ? text_period : kFramePeriod; }

  // A frame was painted: at a slow pace the next frame of text alone waits for about
  // `kStreamFrameBytes` of it, up to `kSlowStreamFramePeriod`; each frame costs the
  // terminal its cursor moves however few words it shows.
  void painted(platform::MonoTime now) {
    if (text_only && text_bytes > 0 && last_paint && now > *last_paint) {
      const auto took = now - *last_paint;
      const auto wanted = took * static_cast<std::int64_t>(kStreamFrameBytes) /
                          static_cast<std::int64_t>(text_bytes);
      text_period = std::clamp<std::chrono::nanoseconds>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(wanted), kStreamFramePeriod,
          kSlowStreamFramePeriod);
    }
    text_bytes = 0;
    frame_pending = false;
    text_only = true;
    last_paint = now;
  }
};

bool streamed_text(const UiEvent& e) {
  const auto* progress = std::get_if<TurnProgress>(&e);
  return progress && progress->event.kind == core::TurnEventKind::Text;
}

std::size_t streamed_text_bytes(const UiEvent& e) {
  return streamed_text(e) ? std::get<TurnProgress>(e).event.text.size() : 0;
}

// Before the first pass: the worker told that the interface is up, and the
// terminal's size read. The upkeep thread ("vexmoor-watch") starts here, first,
// once the session has one.
void set_up(SessionLoop& loop) {
  (void)loop.worker->send(core::WorkerCommand{core::WorkerCommandKind::InterfaceReady, {}, {}});
  // The skills the session found join the command menu, and `/NAME` runs them.
  (void)loop.worker->send(
      core::WorkerCommand::of(core::WorkerCommandKind::ListSkills, core::ListSkillsRequest{false}));
  if (loop.resume_picker) {
    // As a bare /resume asks: the list the worker sends opens in the empty line.
    (void)loop.worker->send(resume_request(loop.app, {}));
  }
  // The plan accounts and pools the limits switch moves the session among,
  // read once in the background; the next turn hands them to the worker.
  loop.app.services.state.outside_requested = true;
  poll_window_size(loop.app, loop.terminal_fd, Clock::now());
}

// The person began to type at rest: the backend opens its connection now,
// so that the request finds it ready.
bool warm_when_typing(SessionLoop& loop, bool input_was_empty) {
  if (!input_was_empty || loop.app.line.input.empty() || loop.app.turn.run_state != RunState::Idle)
    return true;
  return loop.worker->send(core::WorkerCommand::of(core::WorkerCommandKind::WarmBackend));
}

}  // namespace

std::optional<core::WorkerCommand> worker_command_for(AppAction action) {
  switch (app_action_kind(action)) {
    case AppActionKind::StartTurn:
      return core::WorkerCommand::of_turn(std::move(std::get<ActStartTurn>(action).request));
    case AppActionKind::Worker:
      return std::move(std::get<ActWorker>(action).command);
    case AppActionKind::Nothing:
    case AppActionKind::StopTurn:
    case AppActionKind::Steer:
    case AppActionKind::Quit:
    case AppActionKind::NothingDue:
    case AppActionKind::OpenUrl:
    case AppActionKind::CopyWithProgram:
    case AppActionKind::OpenFile:
      return std::nullopt;
    case AppActionKind::RunShellEscape:
      return core::WorkerCommand::of_text(core::WorkerCommandKind::ShellEscape,
                                          std::move(std::get<ActShellCommand>(action).command));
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
    case AppActionKind::OpenUrl:
      open_in_browser(std::move(std::get<ActOpenLink>(action).link));
      return true;
    case AppActionKind::CopyWithProgram:
      copy_in_background(std::move(std::get<ActCopyWithProgram>(action).text));
      return true;
    case AppActionKind::OpenFile: {
      auto& open = std::get<ActOpenFile>(action);
      load_file_in_background(loop.ui, std::move(open.path), open.line);
      return true;
    }
    case AppActionKind::StartTurn:
      // Cleared here, on this thread, before the turn goes out: a stop left
      // from the last turn does not stop this one, and a stop given after
      // this message (Ctrl+C or Esc in the same read as Enter) stops it
      // however late the worker takes the turn up.
      loop.cancel.clear();
      break;
    case AppActionKind::RunShellEscape:
      // Work between turns: a Ctrl+C that stopped the last turn must not
      // stop this command before it starts.
      loop.cancel.clear();
      break;
    case AppActionKind::Worker:
      // An advisor asked between turns: the last turn's stop is not its.
      // Asked while a turn runs, it waits for that turn and shares its stop.
      if (std::get<ActWorker>(action).command.kind == core::WorkerCommandKind::AskAdvice &&
          loop.app.turn.run_state == RunState::Idle && !loop.app.turn.shell_running)
        loop.cancel.clear();
      break;
    default:
      break;
  }
  if (auto command = worker_command_for(std::move(action)))
    return loop.worker->send(std::move(*command));
  return true;
}

bool forward_app_output(SessionLoop& loop) {
  App& app = loop.app;
  const std::size_t n = std::min(app.line.unsent_history, app.line.request_history.size());
  app.line.unsent_history = 0;
  note_ultra_state(app);
  for (core::WorkerCommand& command : std::exchange(app.turn.worker_outbox, {}))
    if (!loop.worker->send(std::move(command))) return false;
  for (std::size_t i = app.line.request_history.size() - n; i < app.line.request_history.size();
       ++i) {
    core::WorkerCommand remember;
    remember.kind = core::WorkerCommandKind::RememberPrompt;
    remember.text = app.line.request_history[i];
    if (!loop.worker->send(std::move(remember))) return false;
  }
  return true;
}

void join_queued_text(UiEvents& ui, UiEvent& first, std::optional<UiEvent>& held) {
  if (!streamed_text(first) || held) return;
  while (auto next = ui.try_recv()) {
    if (!fold_queued_text(first, *next)) {
      held = std::move(next);
      return;
    }
  }
}

std::optional<platform::MonoTime> receive_deadline(const App& app, bool frame_pending,
                                                   std::optional<platform::MonoTime> last_paint,
                                                   platform::MonoTime now, bool size_signals,
                                                   std::chrono::nanoseconds period) {
  std::optional<platform::MonoTime> at;
  if (frame_pending && last_paint) {
    at = *last_paint + period;
  } else if (!app.screen.size_reports_inband && !size_signals) {
    at = now + kIdleWake;
  }
  earliest(at, app_next_wakeup(app, now));
  earliest(at, next_usage_refresh(app, now));
  return at;
}

// The notices the loop answers itself, not the App: an account's facts changed (its outside
// settings or its model list; a window the person gave with /context window stays theirs), or
// a catalogue to refresh. None for any other event; otherwise whether the screen changed.
static std::optional<bool> take_facts_event(SessionLoop& loop, UiEvent& event) {
  App& app = loop.app;
  if (auto* changed = std::get_if<AccountsResult>(&event)) {
    bool repaint = false;
    if (const auto& read = app.accounts.model.read_window_facts) {
      record_window_facts(app, changed->account, read(changed->account));
      repaint = true;
    }
    if (app.accounts.window.open) {
      accounts_card_known(app);
      repaint = true;
    }
    return repaint;
  }
  if (auto* stale = std::get_if<CatalogUpdate>(&event)) {
    if (loop.services) refresh_catalog_in_background(*loop.services, std::move(stale->account));
    return false;
  }
  return std::nullopt;
}

namespace {

// Where a pass of the loop goes once it looked for an event: on to the action it made, to
// the next pass, or out of the loop.
enum class PassStep { Act, NextPass, Stop };

// One run of the loop: the pacing of its frames and the event held back behind joined text.
class LoopRun {
 public:
  explicit LoopRun(SessionLoop& loop) : loop(loop), app(loop.app) {}

  std::expected<void, std::string> paint(platform::MonoTime now);
  bool play_backlog();
  void publish_held_count();
  std::optional<AppAction> due_action(platform::MonoTime now);
  std::optional<UiEvent> receive(platform::MonoTime& now);
  std::expected<PassStep, std::string> take_event(std::optional<UiEvent> event,
                                                  platform::MonoTime now,
                                                  std::optional<AppAction>& action,
                                                  bool& event_was_text);
  std::expected<void, std::string> paint_when_due(platform::MonoTime now, bool event_was_text);
  std::expected<PassStep, std::string> lend_for_sign_in();
  std::expected<void, std::string> open_in_editor(const ActOpenInEditor& edit);

  Pacing pacing;

 private:
  AppAction take_app_event(UiEvent event, platform::MonoTime now, bool& event_was_text);

  SessionLoop& loop;
  App& app;
  std::optional<UiEvent> held;  // taken out of the channel behind joined text; handled next
  uint32_t held_published = 0;
};

std::expected<void, std::string> LoopRun::paint(platform::MonoTime now) {
  pacing.painted(now);
  return draw_frame(app, loop.terminal_fd, now);
}

// What came while the session started (a watcher's first notice among them) is the
// loop's as much as what comes later. False when it ends the loop.
bool LoopRun::play_backlog() {
  std::vector<UiEvent> kept = std::exchange(loop.backlog, {});
  for (UiEvent& e : kept) {
    if (take_facts_event(loop, e)) continue;
    AppAction a = handle_event(app, std::move(e), Clock::now());
    if (app_action_kind(a) == AppActionKind::Quit) return false;
    if (!perform_app_action(loop, std::move(a))) return false;
  }
  return true;
}

// The messages queued for after the turn are words of the person to a
// turn that waits (a job_output with wait_ms): it stops waiting for them.
void LoopRun::publish_held_count() {
  if (loop.steering && app.turn.queue.size() != held_published) {
    held_published = static_cast<uint32_t>(app.turn.queue.size());
    std::lock_guard lock(loop.steering->mu);
    loop.steering->held = held_published;
  }
}

std::optional<AppAction> LoopRun::due_action(platform::MonoTime now) {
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
  return action;
}

// The next event, waited for until a frame or a timer is due; `now` is when it came.
std::optional<UiEvent> LoopRun::receive(platform::MonoTime& now) {
  const auto deadline = receive_deadline(app, pacing.frame_pending, pacing.last_paint, now,
                                         loop.size_signals, pacing.period());
  std::optional<UiEvent> event;
  if (held) {
    event = std::exchange(held, std::nullopt);
  } else {
    const auto left =
        deadline ? std::max(*deadline - now, Clock::duration::zero()) : Clock::duration::zero();
    // While only streamed text waits for its frame, more text need not
    // wake the loop: it joins the piece queued and is taken at the frame.
    if (deadline && pacing.frame_pending && pacing.text_only)
      event = loop.ui->recv_patient_for(left);
    else
      event = deadline ? loop.ui->recv_for(left) : loop.ui->recv();
    if (event) join_queued_text(*loop.ui, *event, held);
  }
  now = Clock::now();
  const auto size = std::pair(app.screen.columns, app.screen.rows);
  poll_window_size(app, loop.terminal_fd, now);
  if (std::pair(app.screen.columns, app.screen.rows) != size) {
    pacing.frame_pending = true;
    pacing.text_only = false;
  }
  return event;
}

std::expected<PassStep, std::string> LoopRun::take_event(std::optional<UiEvent> event,
                                                         platform::MonoTime now,
                                                         std::optional<AppAction>& action,
                                                         bool& event_was_text) {
  if (!event) {
    if (loop.ui->closed()) return PassStep::Stop;
    // A frame the pacing kept back; a due timer is the next pass's.
    if (pacing.frame_pending)
      if (auto drawn = paint(now); !drawn) return std::unexpected(drawn.error());
    return PassStep::NextPass;
  }
  if (std::optional<bool> repaint = take_facts_event(loop, *event)) {
    if (*repaint) pacing.frame_pending = true;
    return PassStep::NextPass;
  }
  auto* done = std::get_if<ServiceJobDone>(&*event);
  // A draft of `/ship` and the skills window are the App's own errands, not service jobs.
  if (done && (done->kind == kShipDraftErrand || done->kind == kSkillsSheetErrand)) done = nullptr;
  if (done) {
    // A stale answer (the table was renewed since) changes nothing.
    if (loop.services && take_service_answer(app, *loop.services, std::move(*done), now))
      pacing.frame_pending = true;
    // The update Enter asked for is installed: the restart goes once nothing is busy.
    if (!app.furniture.restart_asked || !try_pending_worktree_move(app, now))
      return PassStep::NextPass;
    action = ActQuit{};
  } else {
    action = take_app_event(std::move(*event), now, event_was_text);
  }
  return PassStep::Act;
}

AppAction LoopRun::take_app_event(UiEvent event, platform::MonoTime now, bool& event_was_text) {
  if (ends_turn(event) && loop.steering) {
    // Words queued too late for the turn that ended are in the input again.
    std::lock_guard lock(loop.steering->mu);
    loop.steering->texts.clear();
    if (loop.app.furniture.key_services.steering_attachments) {
      std::lock_guard inner(loop.app.furniture.key_services.steering_attachments->mu);
      loop.app.furniture.key_services.steering_attachments->entries.clear();
    }
  }
  event_was_text = streamed_text(event);
  pacing.text_bytes += streamed_text_bytes(event);
  const bool turn_ended = ends_turn(event);
  const bool loaded = std::holds_alternative<SessionLoaded>(event);
  AppAction action = handle_event(app, std::move(event), now);
  note_code_index(app, now);
  // A long answer's pieces and the queue that carried them would
  // otherwise stay resident; so would what reading a resumed log took.
  if (turn_ended || loaded) platform::give_back_free_memory();
  return action;
}

std::expected<void, std::string> LoopRun::paint_when_due(platform::MonoTime now,
                                                         bool event_was_text) {
  // Anything but streamed text (a key, a timer, a tool's row) is shown at the short period.
  if (!event_was_text) pacing.text_only = false;
  if (!pacing.last_paint || now - *pacing.last_paint >= pacing.period()) return paint(now);
  pacing.frame_pending = true;
  return {};
}

// A sign-in (or a queue of them) the accounts window or a waiting turn
// asked for takes the terminal now.
std::expected<PassStep, std::string> LoopRun::lend_for_sign_in() {
  if (!app.accounts.window.sign_in.sign_in_asked &&
      app.accounts.window.sign_in.sign_in_queue_asked.empty())
    return PassStep::Act;
  if (!loop.terminal || !loop.reader) {
    app.accounts.window.sign_in.sign_in_asked.reset();
    app.accounts.window.sign_in.sign_in_queue_asked.clear();
    return PassStep::Act;
  }
  auto lent = run_asked_sign_in(app, *loop.terminal, *loop.reader, Clock::now());
  if (!lent) return std::unexpected(lent.error());
  if (!forward_app_output(loop)) return PassStep::Stop;
  // A new key reaches the worker before the turn that waited for it.
  if (outcome_kind(*lent) == OutcomeKind::Submit &&
      !perform_app_action(loop, to_app_action(std::move(*lent))))
    return PassStep::Stop;
  if (auto drawn = paint(Clock::now()); !drawn) return std::unexpected(drawn.error());
  return PassStep::Act;
}

std::expected<void, std::string> LoopRun::open_in_editor(const ActOpenInEditor& edit) {
  if (!loop.terminal || !loop.reader) return {};
  if (auto lent = edit_in_editor(app, *loop.terminal, *loop.reader, edit.text); !lent) return lent;
  // The screen was left: the whole frame is painted again.
  return paint(Clock::now());
}

}  // namespace

std::expected<void, std::string> run_session_loop(SessionLoop& loop) {
  App& app = loop.app;
  set_up(loop);
  LoopRun run(loop);
  // The first frame at once: the banner and the input box.
  if (auto drawn = run.paint(Clock::now()); !drawn) return drawn;
  if (!loop.backlog.empty()) {
    if (!run.play_backlog()) return run.paint(Clock::now());
    if (auto drawn = run.paint(Clock::now()); !drawn) return drawn;
  }

  for (;;) {
    platform::MonoTime now = Clock::now();
    run.publish_held_count();
    if (loop.services) run_background_jobs(app, *loop.services, now);
    // The input line as the last pass left it: a pause arms the suggester's
    // request, a due one goes out.
    request_suggestions(app, now);
    bool event_was_text = false;
    const bool input_was_empty = app.line.input.empty();
    std::optional<AppAction> action = run.due_action(now);
    if (!action) {
      std::optional<UiEvent> event = run.receive(now);
      const PassStep step = VX_TRY(run.take_event(std::move(event), now, action, event_was_text));
      if (step == PassStep::Stop) break;
      if (step == PassStep::NextPass) continue;
    }
    if (!forward_app_output(loop)) break;
    if (!warm_when_typing(loop, input_was_empty)) break;
    if (app_action_kind(*action) == AppActionKind::Quit) break;
    VX_TRY_VOID(run.paint_when_due(now, event_was_text));
    if (VX_TRY(run.lend_for_sign_in()) == PassStep::Stop) break;
    if (auto* edit = std::get_if<ActOpenInEditor>(&*action)) {
      VX_TRY_VOID(run.open_in_editor(*edit));
      continue;
    }
    if (!perform_app_action(loop, std::move(*action))) break;
  }
  if (run.pacing.frame_pending)
    if (auto drawn = run.paint(Clock::now()); !drawn) return drawn;
  return {};
}

}  // namespace vx::tui
