// The hand-off a restarting interactive session leaves for the program it
// becomes: read once, its jobs taken over, and its session state given to the
// new session only when the hand-off belongs to the session being resumed.
#pragma once

#include <optional>
#include <string>

#include "ai/effort.h"
#include "core/agent_session.h"
#include "tools/restart_record.h"

namespace vx::cli {

struct TakenHandoff {
  tools::RestartHandoff record;
  // The recorded effort fitted to the session model's efforts; none when the
  // record named none.
  std::optional<ai::EffortLevel> effort;
};

// Reads the hand-off at `path` (VEXMOOR_HANDOFF; see tools::take_handoff_path).
// A hand-off of another session, or one that cannot be used, only has its
// jobs stopped and reaped. The one of the resumed session (`resume`, empty
// when absent) sets the session's permission mode, never above the mode the
// session was assembled with (the command line's, else the settings'), its
// session grants and its effort, and is returned for the interface with the
// jobs it carries.
[[nodiscard]] std::optional<TakenHandoff> take_restart_handoff(
    core::AgentSession& session, const std::optional<std::string>& resume, const std::string& path);

}  // namespace vx::cli
