// The texts that frame a goal's turns for the model: the first turn's goal
// prompt, the continuation note of every later turn, the goal log's lines,
// and the small helpers the goal code shares for a check's outcome. All of
// them are English whatever the interface language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/session/goal_record.h"

namespace vx::core {

// "[vexmoor goal, turn 3]\n" or "[vexmoor goal, turn 3 of 40]\n".
std::string goal_note_header(uint32_t turn, uint32_t ceiling);

// The frame of the first goal turn, sent as a harness note before the
// person's message; `has_todo`: the session offers the `todo` tool.
std::string build_goal_prompt(const session::GoalState& goal, bool has_todo);

// The message of goal turn `turn` from the second on: the goal, where it
// stands, what is proven, the approaches and log, the push and the rules.
std::string goal_turn_note(const session::GoalState& goal, uint32_t turn);

// One of the last 3 non-blank lines of a check's output says that another
// session holds the build window.
bool is_build_window_held(std::string_view output);

// "exit 1", "timed out" or "killed" (Russian outside a KeepEnglish scope).
std::string describe_check_exit(const session::GoalCheckOutcome& outcome);

// Trailing spaces, full stops and "…" removed, lower case, single spaces.
std::string normalize_note_text(std::string_view text);

// The words joined by single spaces, cut to 117 bytes and "…" past 120.
std::string goal_note_text(std::string_view text);

// The text cut to at most `most` bytes on a character boundary, with "…"
// appended when it was cut.
std::string clip_with_ellipsis(std::string_view text, size_t most);

// The text after its last `lines` line breaks (no limit when negative), then
// at most `bytes` bytes from its end, started on a character and, when one
// follows, after a line break.
std::string_view take_text_tail(std::string_view text, int lines, size_t bytes);

}  // namespace vx::core
