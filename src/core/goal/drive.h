// The goal's driver: after each goal round it decides whether the goal goes
// on, is met, pauses or stops; it catches a goal that stalls, only talks,
// loops back to rejected hypotheses or claims to be blocked, pushes the model
// to another approach, and keeps the trail the next turns are shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/goal_record.h"

namespace vx::core {

// What the caller tells about the finished turn.
struct TurnFacts {
  bool spend_known = false;
  uint64_t spend = 0;  // whole US cents since the goal was set
  std::optional<std::string> error;
  bool interrupted = false;
};

struct GoalDecision {
  enum class Kind : uint8_t { Continue, Met, Pause, Stop };
  Kind kind = Kind::Continue;
  session::GoalStopKind stop = session::GoalStopKind::Resumed;
  std::string text;  // for the blocked, error and judge stops
};

// The caller holds the goal and has added the turn's time to `ran_ms`.
// `round` is none when the turn failed or was cancelled before a round.
GoalDecision goal_drive(session::GoalState& goal, const TurnFacts& facts,
                        const session::GoalRound* round);

// Sets the goal's run state and stop from a decision.
void apply_goal_decision(session::GoalState& goal, const GoalDecision& decision);

// The turn moved the goal: a new proven requirement, a passing check, or a
// failure not seen before (the first one recorded does not count).
bool goal_made_progress(const session::GoalState& goal, const session::GoalRound& round);

// The outcome of a turn in one line: the judge's words, or "`cmd` exit 1:
// the last line of its output".
std::string check_result_line(const session::GoalState& goal, const session::GoalRound& round);

// The check ran, failed, and its output says the build window was held.
bool failed_window_held(const session::GoalRound& round);

}  // namespace vx::core
