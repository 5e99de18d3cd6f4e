// What happened outside the model's own calls, gathered for the turn at its
// checkpoints: the end notes of background subagents, joined with the note
// about background jobs that ended unseen.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::core {

// The job note, a blank line and the subagent notes; either alone; or none.
std::optional<std::string> join_turn_input_notes(std::optional<std::string> jobs,
                                                 std::optional<std::string> crew);

}  // namespace vx::core
