// Session switching and session records on the worker: continuing a log at
// start, a fresh conversation, resuming another session of the directory,
// naming, marking and deleting sessions, and the records the interface hands
// over (prompts, commits, model records, journal records, the goal log, the
// schedules).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker/state.h"

namespace vx::core {

// A session's name as it is stored: control characters become spaces, runs
// of white space one space, trimmed, at most 80 characters.
std::string clean_session_name(std::string_view text);

// Each answers false when the interface has gone.
bool continue_log_at_start(WorkerState& w);
bool interface_ready(WorkerState& w);
bool new_session(WorkerState& w);
bool resume_session(WorkerState& w, const std::optional<std::string>& name);
bool mark_session(WorkerState& w, const SessionMarkRequest& request);
bool commit_made(WorkerState& w, CommitMade made);
void remember_prompt(WorkerState& w, std::string_view text);
void record_log(WorkerState& w, const session::LogRecord& record);
// Makes the session's log now, before its first message: a file kept beside it (a workflow's
// run record) is found again only through a log that `-c` and `/resume` can take up.
void open_log_now(WorkerState& w);
void record_model(WorkerState& w, const ModelRecord& record);
void write_goal_log(WorkerState& w);
// After every command: the schedules and the log kept in step.
bool sync_schedules(WorkerState& w);

}  // namespace vx::core
