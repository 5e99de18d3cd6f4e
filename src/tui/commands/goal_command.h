// /goal and /auto: the standing goal that the session works toward turn
// after turn (its turns judged by the worker's goal round), and the switch
// over the turns nobody typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/session/goal_record.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// The text of `/goal log`: the goal's notes and its check runs merged by turn (a check before
// the notes of a later turn).
[[nodiscard]] std::string goal_log_text(const AutoTurns& turns);

[[nodiscard]] CommandOutcome goal_command(App& app, std::string_view args, platform::MonoTime now);
[[nodiscard]] CommandOutcome auto_command(App& app, std::string_view args, platform::MonoTime now);

}  // namespace vx::tui
