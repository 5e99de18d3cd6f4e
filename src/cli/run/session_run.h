// The session log and the goal of a run: which log it continues (the one --continue or
// --resume ID names) or the new one it starts, what a continued log hands back to the
// session, the goal from --goal and --check, and the session id announced to the pane. An
// ID names a log of the project's listing only, never a path.
//
// The one-shot order: the checkout's occupancy, prompt input, find_session_to_resume,
// warn_resumed_log, assemble_session, new_session_for_run, restore_session_state,
// goal_of_run, announce_run_session.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/agent_session.h"
#include "core/schedule/list.h"
#include "core/session/goal_record.h"
#include "core/session/recorder.h"
#include "core/settings/record.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace vx::cli {

// The path of the log to continue; none for a new session; the error is one sentence.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> session_log_to_resume(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd);

// The log above opened under its lock and read back (one-shot runs); the error names the log.
[[nodiscard]] std::expected<std::optional<core::session::ResumedSession>, std::string>
find_session_to_resume(const CliOptions& options, const platform::EnvLookup& env,
                       const std::string& cwd);

// What a continued log left to say: damaged records passed over, and a log a newer version
// wrote (left alone; the conversation goes on in a new log). English, one sentence each.
std::vector<std::string> resumed_log_warnings(const core::session::ResumedSession& loaded);
// The warnings above as "vexmoor: " lines on standard error.
void warn_resumed_log(const std::optional<core::session::ResumedSession>& loaded);

// The log a run writes: the continued one, else a new recorder in the project's session
// directory (its file is made at the first write). None with --no-session or without a
// data directory. `model` is the label the new log's meta record carries.
struct RunLog {
  core::session::SessionRecorder recorder;
  // What the continued log held, until restore_session_state moves it into the session.
  std::optional<core::session::LoadedSession> loaded;
};
[[nodiscard]] std::optional<RunLog> new_session_for_run(
    std::optional<core::session::ResumedSession> loaded, bool no_session,
    const platform::EnvLookup& env, const std::string& cwd, std::string model,
    const platform::Clock& clock = platform::system_clock());

// Moves a continued conversation into the session (history, whether it opens with a
// summary, the session id); without one the session id is cleared. The todo list and goal
// stay on the recorder (`recorded_todo`, `recorded_goal`) for their owners.
void restore_session_state(core::AgentSession& session, std::optional<RunLog>& log);

// A continued log's schedules come back paused (one-time reminders stay armed): nothing of
// them fires before the person looks. Without a log or a list, nothing.
void resume_run_schedules(core::schedule::ScheduleHandle* schedules, const RunLog* log);
// Appends the list to the log when it differs from what the log holds; the error names the log.
[[nodiscard]] std::expected<void, std::string> record_run_schedules(
    core::schedule::ScheduleHandle* schedules, core::session::SessionRecorder& recorder);

// The goal of the run: none, a new goal from --goal, the continued session's goal for
// `--goal resume`, or the sentence that refuses it.
[[nodiscard]] std::expected<std::optional<core::session::GoalState>, std::string> goal_of_run(
    const CliOptions& options, const core::session::LoadedSession* loaded,
    const core::Settings& settings);

// Told the session id: the project directory, the id and 2 when the log is open (else 0).
using PaneReporter =
    std::function<void(const std::string& project, const std::string& id, uint8_t kind)>;
// Keeps the run's session id for this process (unless VEXMOOR_SESSION is set, which names
// the session from outside) and tells the reporter when there is one.
void announce_run_session(const PaneReporter* reporter, const platform::EnvLookup& env,
                          const std::string& cwd, const core::session::SessionRecorder* recorder);
// The id the last announcement kept; empty before one.
std::string announced_session_id();

// Whether the variable holds the process id of this process's parent.
bool env_pid_is_parent(const platform::EnvLookup& env, std::string_view name);

}  // namespace vx::cli
