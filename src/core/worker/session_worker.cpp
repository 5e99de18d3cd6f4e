#include "core/worker/session_worker.h"

#include <fmt/format.h>

#include <utility>

#include "core/crew/advice.h"
#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "core/session/log.h"
#include "core/session/recorder.h"
#include "core/session_books.h"
#include "core/worker/backend_commands.h"
#include "core/worker/commands.h"
#include "core/worker/context_commands.h"
#include "core/worker/records.h"
#include "core/worker/rewind.h"
#include "core/worker/road.h"
#include "core/worker/side_snapshot.h"
#include "platform/pages.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

// Notices the turns and tools left for the person, in order, up to the
// first empty one. False when the interface has gone.
bool send_notices(WorkerState& w) {
  std::vector<std::string> notices = std::exchange(w.session->conversation.notices, {});
  if (w.recorder)
    if (auto unsaved = session::take_unsaved_notice(*w.recorder))
      notices.insert(notices.begin(), std::move(*unsaved));
  for (std::string& n : notices) {
    if (n.empty()) break;
    if (!send(w, UiEvent::notice(UiEvent::Kind::Notice, std::move(n)))) return false;
  }
  return true;
}

void add_note(AgentSession& s, std::string text) {
  if (!platform::is_space(text)) s.conversation.pending_notes.push_back(std::move(text));
}

bool ask_advice(WorkerState& w, AdviceRequest request) {
  w.advice_highest = std::max(w.advice_highest, request.number);
  auto failed = [&](std::string failure) {
    UiEvent e;
    e.kind = UiEvent::Kind::AdviceFailure;
    e.failure = std::move(failure);
    e.advice = std::move(request);
    return send(w, std::move(e));
  };
  if (w.ctx.cancel.is_set()) return failed("taken off");
  if (!w.ctx.spawn_advice) return failed("there is nobody to ask in this session");
  AdviceLaunch launch;
  launch.prompt =
      advice_prompt(conversation_tail(w.session->conversation.history), request.question);
  launch.request = request;
  launch.cancel = w.ctx.cancel;
  launch.ui = w.ctx.ui;
  if (std::optional<std::string> failure = w.ctx.spawn_advice(std::move(launch)))
    return failed(std::move(*failure));
  return true;
}

bool advice_answer(WorkerState& w, const AdviceAnswerRecord& answer) {
  if (answer.signature && w.recorder)
    (void)session::queue_journal_record(*w.recorder, *answer.signature);
  if (answer.number <= w.advice_baseline)
    return send(w,
                UiEvent::notice(UiEvent::Kind::Notice,
                                "advice for the previous conversation: not passed to the model"));
  w.ctx.advice_notes.push_back(advice_note(answer.model, answer.question, answer.answer));
  return true;
}

template <class T>
T* payload(WorkerCommand& c) {
  return std::get_if<T>(&c.payload);
}

// Performs one command. False when the interface has gone: the worker stops.
bool perform(WorkerState& w, WorkerCommand command) {
  AgentSession& s = *w.session;
  switch (command.kind) {
    case WorkerCommandKind::Turn: {
      // Once the interface has closed, no turn starts: nobody would see it.
      if (w.commands->closed()) return false;
      if (!command.turn) return true;
      auto outcome = run_worker_turn(s, *w.model, w.recorder, std::move(*command.turn), w.ctx);
      if (!outcome) return false;
      const bool sent = send(w, closing_event(std::move(*outcome)));
      // The turn's request was built on this thread's own heap; the
      // interface gives back the free pages inside every heap when it sees
      // the turn end.
      platform::give_back_thread_heap();
      return sent;
    }
    case WorkerCommandKind::ModelFacts:
      if (auto* facts = payload<ModelFacts>(command)) apply_model_facts(s, *facts);
      return true;
    case WorkerCommandKind::SessionMark:
      if (auto* mark = payload<SessionMarkRequest>(command)) return mark_session(w, *mark);
      return true;
    case WorkerCommandKind::AddNote:
      add_note(s, std::move(command.text));
      return true;
    case WorkerCommandKind::CommitMade:
      if (auto* made = payload<CommitMade>(command)) return commit_made(w, std::move(*made));
      return true;
    case WorkerCommandKind::InterfaceReady:
      return interface_ready(w);
    case WorkerCommandKind::RememberPrompt:
      remember_prompt(w, command.text);
      return true;
    case WorkerCommandKind::RecordLog:
      if (auto* record = payload<session::LogRecord>(command)) record_log(w, *record);
      return true;
    case WorkerCommandKind::RecordModel:
      if (auto* record = payload<ModelRecord>(command)) record_model(w, *record);
      return true;
    case WorkerCommandKind::WriteGoalLog:
      write_goal_log(w);
      return true;
    case WorkerCommandKind::GoalChanged:
      if (auto* change = payload<GoalChange>(command)) w.ctx.goal = std::move(change->goal);
      write_goal_log(w);
      return true;
    case WorkerCommandKind::ListSkills: {
      const auto* request = payload<ListSkillsRequest>(command);
      return list_skills(w, request && request->show);
    }
    case WorkerCommandKind::NewSession:
      return new_session(w);
    case WorkerCommandKind::ResumeSession: {
      const auto* name = payload<OptionalText>(command);
      return resume_session(w, name ? name->text : std::nullopt);
    }
    case WorkerCommandKind::SetEffort:
      if (auto* e = payload<EffortChange>(command)) s.choice.effort = e->effort;
      return true;
    case WorkerCommandKind::SetSpeedTier:
      // The setting, not the tier itself: the next request resolves it
      // against the catalogue, as at the start of the session.
      s.request.speed_tier_setting = std::move(command.text);
      s.choice.catalog_read = false;
      s.request.fast_tier_at_limit = false;
      return true;
    case WorkerCommandKind::SetAccount:
      set_session_account(s, std::move(command.text));
      return true;
    case WorkerCommandKind::SwitchModel:
      // Switches asked while a turn ran wait in the queue; the last one asked replaces the
      // ones before it, which would serve nothing and leave a model record behind.
      if (w.commands->any_queued(
              [](const WorkerCommand& c) { return c.kind == WorkerCommandKind::SwitchModel; }))
        return true;
      if (auto* request = payload<SwitchModelRequest>(command))
        return switch_model_on_worker(w, *request);
      return true;
    case WorkerCommandKind::ShellEscape:
      return run_shell_escape(w, std::move(command.text));
    case WorkerCommandKind::CheckGitAction:
      if (auto* action = payload<GitAction>(command))
        return check_git_action(w, std::move(*action));
      return true;
    case WorkerCommandKind::AskAdvice:
      if (auto* request = payload<AdviceRequest>(command))
        return ask_advice(w, std::move(*request));
      return true;
    case WorkerCommandKind::AdviceAnswer:
      if (auto* answer = payload<AdviceAnswerRecord>(command)) return advice_answer(w, *answer);
      return true;
    case WorkerCommandKind::ReloadPermissions:
      if (s.services.permit) s.services.permit->reload_requested = true;
      return true;
    case WorkerCommandKind::Compact: {
      auto* words = payload<OptionalText>(command);
      return compact_on_worker(w, words ? std::move(words->text) : std::nullopt);
    }
    case WorkerCommandKind::ShowContext: {
      auto* request = payload<ShowContextRequest>(command);
      return show_context(w, request ? *request : ShowContextRequest{});
    }
    case WorkerCommandKind::SetCompactor: {
      auto* choice = payload<OptionalText>(command);
      set_compactor(w, choice ? std::move(choice->text) : std::nullopt);
      return true;
    }
    case WorkerCommandKind::SideQuestion:
      fill_side_snapshot(w);
      return true;
    case WorkerCommandKind::ReplaceBackend:
      if (auto* swap = payload<BackendSwap>(command)) replace_backend(w, std::move(swap->backend));
      return true;
    case WorkerCommandKind::RefreshBackend:
      return refresh_backend(w);
    case WorkerCommandKind::WarmBackend:
      warm_backend(w);
      return true;
    case WorkerCommandKind::Rewind: {
      const auto* request = payload<RewindRequest>(command);
      return send(w, rewind_session(s, w.recorder, request ? request->number : std::nullopt));
    }
    case WorkerCommandKind::Poke:
      return true;
    case WorkerCommandKind::OpenLog:
      open_log_now(w);
      return true;
  }
  return true;
}

// What runs after every command, Poke included.
bool after_command(WorkerState& w) {
  if (!send_notices(w)) return false;
  return sync_schedules(w);
}

WorkerOutcome shut_down(WorkerState& w) {
  WorkerOutcome out;
  if (w.recorder) {
    if (w.recorder->log) {
      out.session_id = session::session_id_of(*w.recorder);
      out.log_path = w.recorder->log->path;
    }
    if (auto finished = session::finish_session(*w.recorder); !finished)
      out.note = session::unfinished_log_note(*w.recorder, finished.error());
    // Nothing reached the log: there is no session to resume.
    if (session::close_recorder(*w.recorder)) {
      out.session_id.reset();
      out.log_path.reset();
    }
  }
  if (w.session->services.permit) {
    out.grants = permit::list_session_grants(*w.session->services.permit);
    if (w.session->services.permit->mode)
      out.mode = static_cast<uint8_t>(w.session->services.permit->mode->effective());
  }
  return out;
}

}  // namespace

WorkerOutcome session_worker(WorkerState state) {
  if (!continue_log_at_start(state)) {
    // The interface is gone before the first command: nothing was said to
    // anyone, and nothing is resumable from here.
    state.commands->close();
    WorkerOutcome gone;
    if (state.recorder) session::close_recorder(*state.recorder);
    return gone;
  }
  while (auto command = state.commands->recv()) {
    if (!perform(state, std::move(*command))) break;
    if (!after_command(state)) break;
  }
  // Commands that come after the end are not performed; senders learn it
  // from the closed channel.
  state.commands->close();
  return shut_down(state);
}

}  // namespace vx::core
