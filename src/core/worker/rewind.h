// /rewind on the session worker: the list of the person's messages one can go
// back to, and going back to before one of them: the journal first, then the
// history, then the files the model wrote since (as far as nobody changed
// them after it). What bash changed and the commits made stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/session/snapshots.h"
#include "core/worker/types.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// The person's messages of the history, oldest first.
std::vector<RewindChoice> rewind_choices(const AgentSession& s);

// The reply to the interface: RewindChoices without a number; else a Notice
// (a refusal or a failure, nothing changed) or Rewound. `journal` is none
// for a session run without a log.
UiEvent rewind_session(AgentSession& s, session::SessionRecorder* journal,
                       std::optional<uint64_t> number);

// "back to before your message N: … · what bash changed stays as it is", with
// the commits that stay when there are any. Paths are shown relative to
// `dir` when they lie below it.
std::string rewind_report(uint64_t number, const RewindFilesReport& files,
                          const std::vector<session::CommitRecord>& commits, std::string_view dir);

}  // namespace vx::core
