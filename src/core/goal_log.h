// Brings a session log up to date at the end of a run: the conversation's new
// messages, the todo list when it changed and the goal when it changed since
// the recorder last wrote them.
#pragma once

#include <expected>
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
[[nodiscard]] std::expected<void, session::SessionError> goal_log_write(
    session::SessionRecorder& recorder, const std::vector<ai::Message>& history,
    const std::string& todo_json, const std::optional<session::GoalState>& goal);

}  // namespace vx::core
