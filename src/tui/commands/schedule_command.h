// /loop, /schedule and /remind: entries of the session's schedule list made,
// paused, resumed and removed from the command line, and the list shown.
#pragma once

#include <cstdint>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// `word` is "loop", "schedule" or "remind"; `now` is seconds since 1970.
[[nodiscard]] CommandOutcome loop_schedule_remind_command(App& app, std::string_view word,
                                                          std::string_view args, std::int64_t now);

}  // namespace vx::tui
