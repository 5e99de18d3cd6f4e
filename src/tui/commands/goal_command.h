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

namespace vx::tui {

// The text of `/goal log`: the goal's notes and its check runs merged by turn (a check before
// the notes of a later turn).
[[nodiscard]] std::string goal_log_text(const AutoTurns& turns);

[[nodiscard]] CommandOutcome goal_command(App& app, std::string_view args, platform::MonoTime now);
[[nodiscard]] CommandOutcome auto_command(App& app, std::string_view args, platform::MonoTime now);

// The worker judged a goal turn: the goal as it now stands. `restored`: the
// goal the log of a resumed or switched-to session held.
void on_goal_update(App& app, std::optional<core::session::GoalState> goal, bool restored = false);

// After a turn ends: an interrupted goal pauses; a running one starts its
// next turn when nothing else waits and the automatic turns are on.
[[nodiscard]] KeyOutcome next_goal_turn(App& app, bool interrupted, bool failed,
                                        platform::MonoTime now);

// The ultra cycle's goal from the model's `GOAL:` and `CHECK:` lines, replacing any other: its
// header is shown and the worker told; the refusal's text when the goal does not validate.
[[nodiscard]] std::optional<std::string> set_cycle_goal(App& app, std::string_view text,
                                                        const std::optional<std::string>& check);
// As `/goal pause` when the goal runs, with the cycle's reason kept for
// `/goal` to show; nothing otherwise.
void pause_goal_for_cycle(App& app, std::string_view why);
// Resumes a goal that is not running; false when there is none or it may not resume.
bool resume_goal_for_cycle(App& app);
// The goal goes, with nothing said.
void remove_goal(App& app);

// The person approved a plan whose check the model wrote: with a goal set it
// becomes the goal's check, shown whole, and runs only as the permissions
// allow a `bash` call.
void adopt_model_check(App& app, std::string command);

}  // namespace vx::tui
