// The end-of-run write of the conversation, the todo list and the goal.
#include "core/goal_log.h"

#include "core/session/log.h"
#include "core/session/record.h"
#include "platform/check.h"

namespace vx::core {

std::expected<void, session::SessionError> goal_log_write(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal) {
  VX_TRY_VOID(session::recorder_append(recorder, history, history.size()));
  const bool todo_changed = todo_json != recorder.recorded_todo;
  const bool goal_changed = goal && goal != recorder.recorded_goal;
  if (todo_changed || goal_changed) {
    session::LogFile* log = VX_TRY(session::ensure_recorder(recorder));
    if (todo_changed) {
      session::LogRecord t;
      t.kind = session::RecordKind::Todo;
      t.todo_json = todo_json;
      session::session_log_append(*log, log->head, t);
      recorder.recorded_todo = todo_json;
    }
    if (goal_changed) {
      session::LogRecord g;
      g.kind = session::RecordKind::Goal;
      g.goal = goal;
      session::session_log_append(*log, log->head, g);
      recorder.recorded_goal = goal;
    }
  }
  return session::sync_session_log(recorder);
}

}  // namespace vx::core
