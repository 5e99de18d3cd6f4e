// The end-of-turn write of the conversation, the todo list and the goal, and
// the goal's own log file.
#include "core/goal/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/session/log.h"
#include "core/session/record.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace vx::core {
namespace {

constexpr off_t kCutAbove = 262144;
constexpr off_t kKeep = 131073;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Cuts the file to the lines in its last 128 KiB through a temporary twin.
void cut_down(const std::filesystem::path& file, int fd, off_t size) {
  std::string tail(static_cast<size_t>(kKeep), '\0');
  const ssize_t n = ::pread(fd, tail.data(), tail.size(), size - kKeep);
  if (n != kKeep) return;
  const size_t lf = tail.find('\n');
  if (lf == std::string::npos) return;
  std::filesystem::path tmp = file;
  tmp.replace_extension();
  tmp += ".log.tmp";
  platform::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return;
  if (!write_all(out.get(), std::string_view(tail).substr(lf + 1))) return;
  (void)::rename(tmp.c_str(), file.c_str());
}

// One entry as the file keeps it: its fields as they are, an empty one empty (the note to
// the model and the goal view write a dash there).
std::string goal_log_line(const session::GoalTurnEntry& e) {
  std::string line = "#" + std::to_string(e.turn);
  if (e.repeat) line += " \xE2\x86\xBB (repeat)";
  line += " " + e.h + " \xE2\x86\x92 " + e.r + " \xC2\xB7 " + e.o;
  if (e.queued != 0) {
    KeepEnglish english;
    line += format_goal_timing(e.took, e.queued);
  }
  return line;
}

}  // namespace

std::filesystem::path goal_log_path(const std::filesystem::path& session_log) {
  std::filesystem::path p = session_log;
  p.replace_extension("goal.log");
  return p;
}

void update_goal_log_file(const std::filesystem::path& file,
                          const std::optional<session::GoalState>& written,
                          const std::optional<session::GoalState>& goal) {
  const bool new_goal =
      written && (!goal || goal->text != written->text || goal->pr != written->pr);
  if (new_goal) (void)::truncate(file.c_str(), 0);
  if (!goal) return;
  const auto& log = goal->trail.log;
  size_t from = 0;
  if (!new_goal && written && !written->trail.log.empty()) {
    from = log.size();
    const session::GoalTurnEntry& last = written->trail.log.back();
    bool found = false;
    for (size_t i = log.size(); i-- > 0;)
      if (log[i] == last) {
        from = i + 1;
        found = true;
        break;
      }
    if (!found) from = 0;
  }
  if (from >= log.size()) return;
  std::string buf;
  for (size_t i = from; i < log.size(); ++i) {
    buf += goal_log_line(log[i]);
    buf += '\n';
  }
  {
    platform::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() >= 0) {
      struct stat st {};
      if (::fstat(in.get(), &st) != 0) return;
      if (st.st_size > kCutAbove) cut_down(file, in.get(), st.st_size);
    } else if (errno != ENOENT) {
      return;
    }
  }
  auto opened = platform::open_regular_file(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!opened) return;
  const platform::UniqueFd out = std::move(*opened);
  (void)write_all(out.get(), buf);
}

namespace {

// `known` false: the caller does not speak for the goal, and a none leaves the log's as it is.
std::expected<void, session::SessionError> write_side_state(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal, bool known) {
  VX_TRY_VOID(session::recorder_append(recorder, history, history.size()));
  const bool todo_changed = todo_json != recorder.recorded_todo;
  const bool goal_changed =
      goal ? !(recorder.recorded_goal && session::goal_record_equal(*goal, *recorder.recorded_goal))
           : known && recorder.recorded_goal.has_value();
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
      update_goal_log_file(goal_log_path(log->path), recorder.goal_log_goal, goal);
      recorder.goal_log_goal = goal;
    }
  }
  return session::sync_session_log(recorder);
}

}  // namespace

std::expected<void, session::SessionError> goal_log_write(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal) {
  return write_side_state(recorder, history, todo_json, goal, false);
}

std::expected<void, session::SessionError> goal_log_write_current(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal) {
  return write_side_state(recorder, history, todo_json, goal, true);
}

}  // namespace vx::core
