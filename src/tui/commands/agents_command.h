// /agents: the session's subagents listed under the numbers their rows show, a letter to a
// running one, a stop; and the key that lets the running subagents go on in the background.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// Sends the running subagents of the turn's batch to the background: the crew's switch is set
// and the flash says so. False when there is no crew or no subagent of a batch runs.
bool let_subagents_go(App& app, platform::MonoTime now);

}  // namespace vx::tui
