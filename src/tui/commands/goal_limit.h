// `/goal limit`: the grammar of one ceiling (turns, time or money), and what
// a new ceiling does to a goal its old ones stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/goal/goal.h"
#include "tui/app/state.h"

namespace vx::tui {

// The ceilings with the words' one change made; none when the words are not
// a limit (`40 turns`, `3h`, `90m`, `$5`, `turns off`, `time off`, `$ off`).
[[nodiscard]] std::optional<core::GoalCeilings> parse_goal_limit(core::GoalCeilings ceilings,
                                                                 std::string_view words);

// The ceilings a new goal starts from: the settings' `goal_turns`, `goal_minutes` and
// `goal_dollars` as they stand now, each 0 (none) when unset or off.
[[nodiscard]] core::GoalCeilings default_goal_ceilings(const App& app);

// `/goal limit WORDS` on the App's goal, or on the ceilings the next goal
// starts from; returns the notice.
[[nodiscard]] std::string apply_goal_limit(App& app, std::string_view words);

}  // namespace vx::tui
