// Pointing a session's journal back to before one message of its history: the
// log's head moves to the record before that message (a `head` record marks
// the new branch), or, when the message lies inside a compacted block, a
// shortened copy of that block is written; the recorder then holds the state
// the log had there. The branch that held the message stays in the log.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "ai/message.h"
#include "core/session/error.h"
#include "core/session/record.h"

namespace vx::core::session {

struct SessionRecorder;

// Takes the journal back to before history message `position`; `kept` is the
// history's first `position` messages as the session will hold them. Gives
// the commits recorded beyond that position (the journal's order), which
// stay in the repository. On failure nothing of the recorder has changed,
// except that pending lines may have been written out.
[[nodiscard]] std::expected<std::vector<CommitRecord>, SessionError> rewind_journal(
    SessionRecorder& r, size_t position, const std::vector<ai::Message>& kept);

}  // namespace vx::core::session
