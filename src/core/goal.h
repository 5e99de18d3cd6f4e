// A goal as the person sets it and the rule that lets a stopped or paused goal run again.
// Small on purpose: the goal driver, its prompt and its wording grow beside it; the state
// itself is the session log's goal record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/goal_record.h"

namespace vx::core {

// 0 means no ceiling.
struct GoalCeilings {
  uint32_t turns = 0;
  uint32_t minutes = 0;
  uint32_t cents = 0;
};

struct GoalSpec {
  std::string text;                  // trimmed, 1 to 4096 bytes
  std::optional<std::string> check;  // trimmed; never empty
  GoalCeilings ceilings;
  uint32_t pr = 0;
};

inline constexpr size_t kGoalTextLimit = 4096;

// The error is the sentence for the person.
[[nodiscard]] std::expected<GoalSpec, std::string> validate_goal(
    std::string_view text, std::optional<std::string_view> check, GoalCeilings ceilings);

// A goal just set: running, no turn done, an empty trail.
session::GoalState new_goal_state(const GoalSpec& spec);

// Why a goal stopped or paused, in English.
std::string describe_goal_stop(const session::GoalState& goal);

// Lets the goal run again, or says why not (and then changes nothing).
[[nodiscard]] std::expected<void, std::string> resume_goal(session::GoalState& goal);

}  // namespace vx::core
