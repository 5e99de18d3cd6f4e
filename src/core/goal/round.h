// The goal round after a turn: what the turn showed (its final message, its
// calls and their first result lines), the agent's `GOAL:`, `HYPOTHESIS:` and
// `RESULT:` lines, the goal's check command, and the judge. One round for
// every front end: the screenless turn driver and the interface's worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "core/agent_session.h"
#include "core/goal/judge.h"
#include "core/session/goal_record.h"

namespace vx::core {

// The line made ready for reading a note: trimmed, leading "- " pairs and the
// marks `*`, `_` and `` ` `` at both ends removed.
std::string_view clean_note_line(std::string_view line);
// The value after a note's label (ASCII case ignored, not followed by a
// letter or digit), or none.
std::optional<std::string> strip_note_label(std::string_view text, std::string_view label);

struct GoalLineMarker {
  session::GoalMarker marker = session::GoalMarker::None;
  std::string reason;  // of Blocked; "no reason given" when it named none
};
// Reads the last non-blank line of a final message.
GoalLineMarker read_goal_marker(std::string_view final_message);

// What the turn from `start` on showed, for the judge: the final message's
// last 4096 bytes and its calls, newest first, bounded at 16 KiB.
struct TurnEvidence {
  std::string final_message;
  std::string text;
  uint32_t calls = 0;
  bool edited = false;  // a `write` or `edit` call succeeded
};
TurnEvidence collect_turn_evidence(const std::vector<ai::Message>& history, size_t start);

// Judges the turn that began at history length `start`, when the todo list's
// change counter stood at `todo_counter`. A cancelled turn, check or judge
// gives a cancelled round.
session::GoalRound run_goal_round(AgentSession& s, ai::ModelBackend& backend,
                                  const GoalRoundInput& input, size_t start, uint32_t todo_counter);

}  // namespace vx::core
