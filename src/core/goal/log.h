// Brings a session log up to date at the end of a turn or run: the
// conversation's new messages, the todo list when it changed and the goal
// when it changed since the recorder last wrote them; and keeps `goal.log`,
// the goal's log one line per judged turn, beside the session log.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/message.h"
#include "core/session/error.h"
#include "core/session/goal_record.h"
#include "core/session/recorder.h"

namespace vx::core {

// `todo_json` is the list's steps as one JSON array (what a `todo` record
// holds); `goal` none leaves the log's goal as it is. Records go after the
// head and the log is flushed and handed to the journal-sync thread.
// `goal.log` is best effort: its errors are never returned.
[[nodiscard]] std::expected<void, session::SessionError> goal_log_write(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal);

// The same with the goal as it stands, none when there is none: a goal removed between turns
// (`/goal clear`) is recorded as gone, so that a continued session does not bring it back.
[[nodiscard]] std::expected<void, session::SessionError> goal_log_write_current(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal);

// The session log's path with its extension replaced by "goal.log".
std::filesystem::path goal_log_path(const std::filesystem::path& session_log);

// Appends the goal's log entries that `written` (the goal last written to the
// file, none) lacks, emptying the file first for a new goal; a file past 256
// KiB is cut to its last 128 KiB, from a line start, before the append.
void update_goal_log_file(const std::filesystem::path& file,
                          const std::optional<session::GoalState>& written,
                          const std::optional<session::GoalState>& goal);

}  // namespace vx::core
