// The goal's lines on the screen: the header of `/goal TEXT`, the rows of a
// judged round, the end line, the label beside the status and the notice of a
// goal brought back with the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/goal/goal.h"
#include "core/session/goal_record.h"
#include "tui/app/state.h"

namespace vx::tui {

// "◎ goal · 3 turns · check: test -f done.txt"; a revision names the turn it
// was made at ("◎ goal · revised at turn 2 · …"): `revised_at` is then set.
[[nodiscard]] std::string goal_header_text(const core::session::GoalState& goal,
                                           std::optional<std::uint32_t> revised_at);

// The check's row ("√ check · 0.1s · CMD", or "× check · exit 1 · 0.1s · CMD"
// and the last lines of its output) of a round the worker judged.
void push_goal_round_lines(App& app, const core::session::GoalRound& round,
                           const core::session::GoalState& goal);

// The goal's end line: met in the added style; stopped with the hint to
// raise a ceiling; paused (or anything else) with the hint to resume.
void push_goal_end_notice(App& app, const core::session::GoalState& goal);

// The label beside the status: "goal 1/3" while it runs, "goal paused",
// "goal stopped"; empty when met or when there is no goal.
[[nodiscard]] std::string goal_label(const std::optional<core::session::GoalState>& goal);

// The goal the session's log held, brought back: a running or paused goal
// comes back paused (it waits for `/goal resume`), a met or stopped one as
// it was. Returns the notice that says so; none without a goal.
std::optional<std::string> resume_paused_goal(App& app,
                                              std::optional<core::session::GoalState> loaded);

}  // namespace vx::tui
