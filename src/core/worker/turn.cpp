#include "core/worker/turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/goal/drive.h"
#include "core/goal/log.h"
#include "core/goal/round.h"
#include "core/session/recorder.h"
#include "core/toolset/services.h"
#include "core/turn/attach_turns.h"
#include "core/turn/event_record.h"
#include "core/turn/side_question.h"
#include "core/worker/context_rows.h"
#include "platform/clock.h"
#include "platform/text/strings.h"

namespace vx::core {

WordedFailure word_turn_failure(const AgentSession& s, const TurnFailure& failure) {
  WordedFailure w;
  w.error_class = s.cancelled() || s.request.answer_text_shown ? ProviderErrorClass::Other
                                                               : classify_provider_error(failure);
  w.text = fmt_turn_failure(failure);
  // The fold keeps the newest messages short and shortens a long one in its summary's copy,
  // so /compact makes the history fit; a message that alone does not fit is taken back by
  // /rewind.
  if (is_context_overflow_error(w.text) && failure.kind != TurnFailure::Kind::Unsent)
    w.text = fmt::format(
        "{}\n/compact folds the history into a summary that fits the model's window; /rewind "
        "takes back a message too long to go at all",
        w.text);
  return w;
}

std::optional<std::string> record_turn(session::SessionRecorder& recorder,
                                       const std::vector<ai::Message>& history,
                                       std::optional<std::string> failure_text) {
  auto recorded = session::recorder_append(recorder, history, history.size());
  if (recorded) return failure_text;
  const std::string lost =
      fmt::format("the session was not recorded: {}", recorded.error().message);
  if (!failure_text) return lost;
  return fmt::format("{}\n{}", *failure_text, lost);
}

namespace {

using platform::is_space;

// Events to the interface are sent without waiting for an answer; a closed
// channel is noticed by the road at its own next send.
void tell(WorkerContext& ctx, UiEvent e) {
  if (ctx.ui) (void)ctx.ui->send(std::move(e));
}

void send_context_figures(WorkerContext& ctx, const AgentSession& s) {
  UiEvent e;
  e.kind = UiEvent::Kind::ContextFigures;
  e.rows = context_rows(s);
  tell(ctx, std::move(e));
}

}  // namespace

std::optional<std::string> worker_goal_round(AgentSession& s, ai::ModelBackend& backend,
                                             WorkerContext& ctx, const GoalSnapshot& snapshot,
                                             size_t history_length, uint64_t todo_counter,
                                             std::chrono::milliseconds turn_took) {
  session::GoalState goal;
  if (ctx.goal && ctx.goal->text == snapshot.condition) {
    goal = *ctx.goal;
  } else {
    goal.text = snapshot.condition;
    goal.check = snapshot.check;
    goal.done = snapshot.turn > 0 ? snapshot.turn - 1 : 0;
  }
  goal.started = true;
  // The goal's time ceiling is of the turns' own time, as every front end counts it.
  goal.ran_ms += static_cast<uint64_t>(std::max<std::int64_t>(turn_took.count(), 0));
  // A goal tied to a pull request is judged by its checks, which the
  // interface waits for after the turn.
  GoalRoundInput input = snapshot_goal_for_prompt(goal, std::string(), goal.pr != 0);
  if (snapshot.turn > 0) input.turn = snapshot.turn;
  if (!input.left_to_pr) {
    // The round asks a model or runs a command after the turn's answer: the
    // working line says which, rather than waiting on nobody.
    UiEvent phase;
    phase.kind = UiEvent::Kind::SessionState;
    phase.state_kind = SessionStateKind::Phase;
    phase.text = input.check ? "checking" : "judging";
    tell(ctx, std::move(phase));
  }
  const session::GoalRound round =
      run_goal_round(s, backend, input, history_length, static_cast<uint32_t>(todo_counter));
  if (round.cancelled) return std::nullopt;
  TurnFacts facts;
  facts.interrupted = s.cancelled();
  facts.spend_known = snapshot.spend_known;
  facts.spend = snapshot.spend;
  const GoalDecision decision = goal_drive(goal, facts, &round);
  apply_goal_decision(goal, decision);
  ctx.goal = goal;
  UiEvent state;
  state.kind = UiEvent::Kind::SessionState;
  state.state_kind = SessionStateKind::Goal;
  state.goal = std::move(goal);
  tell(ctx, std::move(state));
  // The interface words the round from the goal it was just sent.
  return std::string();
}

TurnEventSink interface_sink(WorkerContext& ctx, session::SessionRecorder* recorder) {
  return [&ctx, recorder](const TurnEvent& event) {
    // The log is written as the turn goes, as print mode writes it: a turn
    // the terminal's end or a crash cuts short keeps what it had done.
    record_turn_event(recorder, event);
    if (ctx.ui) (void)ctx.ui->send_turn_event(event);
    // A log that cannot be written is said at its first failed write, not at
    // the exit: the person may free the disk before the session holds more.
    if (recorder)
      if (auto unsaved = session::take_unsaved_notice(*recorder))
        tell(ctx, UiEvent::notice(UiEvent::Kind::Notice, std::move(*unsaved)));
  };
}

RoadOutcome run_turn_with_sink(AgentSession& s, WorkerModel& model,
                               session::SessionRecorder* recorder, TurnRequest request,
                               WorkerContext& ctx) {
  // The last request's body stays published for side questions while the turn runs, and
  // goes when it ends, whichever way it ends.
  struct ReleaseSideRequest {
    AgentSession& s;
    ~ReleaseSideRequest() {
      if (s.services.side_slot) s.services.side_slot->release();
    }
  } release_side_request{s};
  const AttachmentLimits limits;
  std::vector<ai::ContentItem> loaded;
  for (const Attachment& a : request.attachments) {
    auto item = load_attachment(a, limits);
    if (!item)
      return RoadOutcome::failed(fmt::format("the message was not sent: {}", item.error()));
    loaded.push_back(std::move(*item));
    if (auto within = check_attachment_budget(loaded, limits); !within)
      return RoadOutcome::failed(fmt::format("the message was not sent: {}", within.error()));
  }
  if (request.skill && !is_space(*request.skill))
    s.conversation.pending_notes.push_back(*request.skill);
  if (request.frame && !is_space(*request.frame))
    s.conversation.pending_notes.push_back(std::move(*request.frame));
  if (request.goal && request.goal->note && !is_space(*request.goal->note))
    s.conversation.pending_notes.push_back(*request.goal->note);

  const size_t history_length = s.conversation.history.size();
  const std::shared_ptr<TodoService> todo = s.services.todo_list;
  const uint64_t todo_counter = todo ? todo->change_count() : 0;
  if (recorder)
    session::note_session_model(*recorder,
                                s.choice.account.empty()
                                    ? s.choice.model
                                    : fmt::format("{}@{}", s.choice.model, s.choice.account),
                                s.choice.effort);
  if (s.services.assemble_context) s.services.assemble_context(s);
  send_context_figures(ctx, s);

  ai::ModelBackend* backend = model.backend();
  if (!backend) return RoadOutcome::failed(model.absent_reason());
  // The todo list's turn clock runs while the turn does, as in every other front end.
  const platform::MonoTime began = platform::system_clock().mono_now();
  if (todo) todo->start_clock(began);
  TurnOutcome out = run_agent_turn(s, *backend, std::move(request.text), std::move(loaded),
                                   interface_sink(ctx, recorder));
  const platform::MonoTime ended = platform::system_clock().mono_now();
  if (todo) todo->charge_time(ended);
  send_context_figures(ctx, s);
  for (std::string& n : std::exchange(s.conversation.notices, {}))
    tell(ctx, UiEvent::notice(UiEvent::Kind::Notice, std::move(n)));

  std::optional<std::string> text;
  ProviderErrorClass error_class = ProviderErrorClass::Other;
  if (!out) {
    WordedFailure w = word_turn_failure(s, out.error());
    text = std::move(w.text);
    error_class = w.error_class;
  }
  if (recorder) text = record_turn(*recorder, s.conversation.history, std::move(text));
  // The todo list the turn left goes into the log with it, so that resuming
  // the session brings it back.
  if (recorder && s.services.todo_list)
    (void)goal_log_write(*recorder, s.conversation.history, s.services.todo_list->steps_json(),
                         std::nullopt);

  const bool handed_over = s.request.switch_requested || s.request.compaction_due || s.cancelled();
  if (request.goal && !text && !handed_over) {
    std::optional<std::string> phase =
        worker_goal_round(s, *backend, ctx, *request.goal, history_length, todo_counter,
                          std::chrono::duration_cast<std::chrono::milliseconds>(ended - began));
    if (phase) tell(ctx, UiEvent::notice(UiEvent::Kind::Phase, std::move(*phase)));
    // The round moved the goal (met, stopped, a turn counted): the log keeps
    // it as it now stands, so that a resumed session does not run a met goal again.
    if (recorder)
      (void)goal_log_write(*recorder, s.conversation.history,
                           s.services.todo_list ? s.services.todo_list->steps_json() : "[]",
                           ctx.goal);
  }

  if (text || !out) return RoadOutcome::failed(std::move(text), error_class);
  if (handed_over) return RoadOutcome::failed(std::nullopt);
  return RoadOutcome::done(std::move(*out));
}

RoadOutcome run_continuation(AgentSession& s, WorkerModel& model,
                             session::SessionRecorder* recorder, WorkerContext& ctx,
                             const std::optional<GoalSnapshot>& goal) {
  if (!model.backend()) return RoadOutcome::failed(std::nullopt);
  TurnRequest request;
  if (goal) {
    request.goal = *goal;
    request.goal->note.reset();
  }
  return run_turn_with_sink(s, model, recorder, std::move(request), ctx);
}

}  // namespace vx::core
