// The session and goal of a run. The listing of the project's session directory is the only
// place an ID is looked up in, so an ID cannot lead to a file elsewhere.
#include "cli/run/session_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

#include "cli/std_writes.h"
#include "core/accounts/account.h"
#include "core/child_env.h"
#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/session/catalog.h"
#include "core/session/log.h"
#include "core/session/record.h"
#include "core/session/recorder.h"
#include "core/session/store.h"
#include "core/toolset/services.h"
#include "core/turn/memory_recall.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace session = core::session;

std::expected<std::optional<std::string>, std::string> session_log_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd) {
  if (options.no_session) return std::nullopt;
  auto data = platform::data_dir(env);
  if (!data) return std::nullopt;
  std::string dir = platform::sessions_dir(*data, cwd).string();
  if (!options.resume) {
    if (!options.continue_last) return std::nullopt;
    return session::most_recent_session(dir);
  }
  const std::string& id = *options.resume;
  if (id.empty()) return std::nullopt;
  auto missing = [&] {
    return std::unexpected(fmt::format("there is no session `{}` for this directory", id));
  };
  if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos || id == "." ||
      id == "..")
    return missing();
  auto log = session::find_session_log(dir, id);
  if (!log) return missing();
  return log;
}

std::expected<std::optional<session::ResumedSession>, std::string> find_session_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd) {
  auto path = session_log_to_resume(options, env, cwd);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return std::nullopt;
  auto resumed = session::resume_session_log(**path);
  if (!resumed) return std::unexpected(fmt::format("{}: {}", **path, resumed.error().message));
  return std::optional<session::ResumedSession>(std::move(*resumed));
}

std::vector<std::string> resumed_log_warnings(const session::ResumedSession& loaded) {
  std::vector<std::string> out;
  const session::SessionRecorder& r = loaded.recorder;
  // A log left for a newer version has no open file: the path is the continued one.
  const std::string path =
      r.log ? r.log->path : (r.continued_from ? r.continued_from->first : r.planned_path);
  if (r.gaps > 0)
    out.push_back(fmt::format(
        "{}: {} of the history no longer read and passed over; the rest is resumed", path,
        r.gaps == 1 ? std::string("1 damaged record") : fmt::format("{} damaged records", r.gaps)));
  if (r.continued_from && !r.log)
    out.push_back(fmt::format(
        "{}: a newer vexmoor wrote a record into it that this version does not know and must "
        "not write past, so it is read-only here and left as it is; the conversation goes on "
        "in session {}",
        r.continued_from->first, session::session_id_of(r)));
  return out;
}

void warn_resumed_log(const std::optional<session::ResumedSession>& loaded) {
  if (!loaded) return;
  for (const std::string& w : resumed_log_warnings(*loaded))
    print_error(platform::terminal_safe_text(w).view());
}

std::optional<RunLog> new_session_for_run(std::optional<session::ResumedSession> loaded,
                                          bool no_session, const platform::EnvLookup& env,
                                          const std::string& cwd, std::string model,
                                          const platform::Clock& clock) {
  if (loaded) return RunLog{std::move(loaded->recorder), std::move(loaded->loaded)};
  if (no_session) return std::nullopt;
  auto data = platform::data_dir(env);
  if (!data) return std::nullopt;
  const std::string dir = platform::sessions_dir(*data, cwd).string();
  const int64_t ns = clock.wall_ns();
  const uint64_t ms = ns < 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000);
  return RunLog{
      session::new_session_recorder(session::new_log_name(dir, ms), cwd, std::move(model)),
      std::nullopt};
}

void restore_session_state(core::AgentSession& s, std::optional<RunLog>& log) {
  if (!log || !log->loaded) {
    s.request.session_id.clear();
    return;
  }
  session::LoadedSession& loaded = *log->loaded;
  s.conversation.history = std::move(loaded.messages);
  s.conversation.history_starts_with_summary = loaded.summarized;
  s.conversation.memory_told = core::told_facts_in(s.conversation.history);
  // The log keeps an attachment's path and hash, not its bytes: the next
  // turn reads them back.
  s.request.restore_pending = true;
  const session::SessionRecorder& r = log->recorder;
  s.request.session_id = session::session_id_of_path(r.log ? r.log->path : r.planned_path);
  if (s.services.todo_list)
    s.services.todo_list->restore(r.recorded_todo, platform::system_clock().mono_now());
  log->loaded.reset();
}

void resume_run_schedules(core::schedule::ScheduleHandle* schedules, const RunLog* log) {
  if (schedules == nullptr || log == nullptr || log->recorder.recorded_schedules.empty()) return;
  std::lock_guard lock(schedules->mu);
  core::schedule::pause_schedules_on_resume(schedules->list, log->recorder.recorded_schedules);
}

std::expected<void, std::string> record_run_schedules(core::schedule::ScheduleHandle* schedules,
                                                      session::SessionRecorder& recorder) {
  if (schedules == nullptr) return {};
  std::vector<session::ScheduleEntry> entries;
  {
    std::lock_guard lock(schedules->mu);
    entries = schedules->list.entries;
  }
  if (entries == recorder.recorded_schedules) return {};
  auto log = session::ensure_recorder(recorder);
  if (!log) return std::unexpected(log.error().message);
  session::LogRecord r;
  r.kind = session::RecordKind::Schedule;
  r.schedules = entries;
  session::session_log_append(**log, (*log)->head, r);
  recorder.recorded_schedules = std::move(entries);
  return {};
}

std::expected<std::optional<session::GoalState>, std::string> goal_of_run(
    const CliOptions& options, const session::LoadedSession* loaded,
    const core::Settings& settings) {
  if (!options.goal) {
    if (options.check) return std::unexpected(std::string("--check needs --goal"));
    return std::nullopt;
  }
  std::string_view text = platform::trim_unicode_space_lenient(*options.goal);
  if (text != "resume") {
    core::GoalCeilings c{settings.goal_turns.value_or(0), settings.goal_minutes.value_or(0),
                         settings.goal_dollars.value_or(0)};
    if (options.goal_turns) c.turns = *options.goal_turns;
    if (options.goal_minutes) c.minutes = *options.goal_minutes;
    std::optional<std::string_view> check;
    if (options.check) check = *options.check;
    auto spec = core::validate_goal(*options.goal, check, c);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return core::new_goal_state(*spec);
  }
  if (loaded == nullptr || !loaded->state.goal)
    return std::unexpected(
        std::string("--goal resume: the session has no goal (continue one with -c or -r)"));
  session::GoalState goal = *loaded->state.goal;
  if (goal.state == session::GoalRunState::Running || goal.state == session::GoalRunState::Paused) {
    goal.state = session::GoalRunState::Paused;
    goal.stop = session::GoalStopKind::Resumed;
    goal.reason.clear();
  }
  if (options.goal_turns) goal.turns = *options.goal_turns;
  if (options.goal_minutes) goal.minutes = *options.goal_minutes;
  if (options.check) {
    std::string_view check = platform::trim_unicode_space_lenient(*options.check);
    goal.check = check.empty() ? std::nullopt : std::optional<std::string>(check);
  }
  auto resumed = core::resume_goal(goal);
  if (!resumed) return std::unexpected(std::move(resumed.error()));
  return goal;
}

void announce_run_session(const PaneReporter* reporter, const platform::EnvLookup& env,
                          const std::string& cwd, const session::SessionRecorder* recorder) {
  const std::string id = recorder != nullptr ? session::session_id_of(*recorder) : std::string();
  const uint8_t kind = recorder != nullptr && recorder->log ? 2 : 0;
  if (env.lookup("VEXMOOR_SESSION")) return;
  // Kept where the tools read it: a shell the model starts passes it on as
  // VEXMOOR_SESSION.
  core::set_announced_session_id(id);
  if (reporter != nullptr && *reporter) (*reporter)(cwd, id, kind);
}

std::string announced_session_id() {
  return core::announced_session_id().value_or(std::string());
}

bool env_pid_is_parent(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (!v) return false;
  // Taken as written: a value with blanks around it was not written by a parent of ours.
  auto pid = platform::parse_plus_decimal(*v, UINT32_MAX);
  return pid && *pid == static_cast<uint64_t>(::getppid());
}

}  // namespace vx::cli
