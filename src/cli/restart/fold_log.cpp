// The compact record's payload has a fixed layout: the summary, the todo
// list, the goal, the schedules and the model as they stand, then the kept
// messages, so a resume from it needs nothing older.
#include "cli/restart/fold_log.h"

#include "cli/run/opening.h"

namespace vx::cli {
namespace {

namespace session = core::session;

std::expected<void, std::string> plain(const std::expected<void, session::SessionError>& r) {
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace

std::expected<void, std::string> LogFoldRecorder::check_history_loaded() {
  return plain(session::check_history_loaded(r_));
}

std::expected<void, std::string> LogFoldRecorder::sync_history(
    std::span<const ai::Message> history) {
  // The fold hands the session's own history; the recorder appends what it
  // has not written yet.
  if (history.data() != s_.conversation.history.data() ||
      history.size() > s_.conversation.history.size())
    return std::unexpected(std::string("the history to record is not the session's"));
  auto appended = session::recorder_append(r_, s_.conversation.history, history.size());
  if (!appended) return std::unexpected(appended.error().message);
  return plain(session::sync_session_log(r_));
}

std::expected<void, std::string> LogFoldRecorder::append_compact(
    std::string_view summary, std::span<const ai::Message> kept) {
  session::LogRecord compact;
  compact.kind = session::RecordKind::Compact;
  compact.compact.push_back(session::LogRecord::summary(std::string(summary)));
  session::LogRecord todo;
  todo.kind = session::RecordKind::Todo;
  todo.todo_json = r_.recorded_todo;
  compact.compact.push_back(std::move(todo));
  session::LogRecord goal;
  goal.kind = session::RecordKind::Goal;
  goal.goal = r_.recorded_goal;
  compact.compact.push_back(std::move(goal));
  session::LogRecord schedules;
  schedules.kind = session::RecordKind::Schedule;
  schedules.schedules = r_.recorded_schedules;
  compact.compact.push_back(std::move(schedules));
  // The model and effort the session runs on now: a switch since the last
  // turn, or a resume before any, is what the resumed session comes back on.
  note_session_choice(r_, s_);
  compact.compact.push_back(
      session::LogRecord::model_change(r_.session_model.value_or(r_.model), r_.session_effort));
  for (const ai::Message& m : kept) compact.compact.push_back(session::LogRecord::of_message(m));
  return plain(session::record_compaction(r_, compact, 1 + kept.size()));
}

std::expected<void, std::string> LogFoldRecorder::queue_request_record(
    const core::TurnEvent& event) {
  if (!event.signature) return {};
  return plain(session::queue_journal_record(r_, *event.signature));
}

}  // namespace vx::cli
