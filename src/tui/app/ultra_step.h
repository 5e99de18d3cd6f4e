// The ultra cycle's step at the end of each turn: the model's `ULTRA:` lines
// move the cycle from the person's request to a goal and its plan, with one
// reminder when a line is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/theme.h"

namespace vx::tui {

// Phases: 0 none, 1 an ultra answer to read, 3 a workflow plan expected,
// 4 a plan critique expected, 5 a plan offered, 6 resumed, 7 the goal's run
// ended.
struct UltraCycle {
  bool on = false;  // ultra mode is on for the session
  std::uint8_t phase = 0;
  std::string answer;                         // the answer the step reads
  std::optional<std::string> pending_prompt;  // the next turn's text
  bool small_task = false;
  bool reminded = false;
  bool waiting_for_person = false;
  std::uint8_t repair_rounds = 0;
};

// A goal the cycle opens. Its check came from the model's `CHECK:` line:
// it runs only as a `bash` call the permission engine allows.
struct UltraGoal {
  std::string condition;
  std::optional<std::string> check;
  bool check_by_model = true;
};

struct UltraStepResult {
  std::vector<std::pair<std::string, StyleSlot>> notices;
  std::optional<UltraGoal> goal;
};

// What the turn that ended tells the step.
struct UltraTurn {
  std::string_view answer;    // the turn's answer, before it is logged and emptied
  bool ended_well = false;    // no failure, not interrupted
  bool person_waits = false;  // messages queued or steering words waiting
  bool subagent_running = false;
};

// Keeps the answer for the step: in phases 1, 3 and 4 always; in phase 0
// with ultra mode on (no subagent running, not a small task) so that a
// clean turn's `ULTRA: goal` enters phase 1.
void keep_ultra_answer(UltraCycle& cycle, const UltraTurn& turn);

// The step itself (only when no ultra prompt is pending).
[[nodiscard]] UltraStepResult ultra_step(UltraCycle& cycle, const UltraTurn& turn);

// A critique answer trimmed of white space, then of "*", "." and "`", then
// of white space: "keep" in any case keeps the plan.
[[nodiscard]] bool critique_keeps(std::string_view answer);

struct App;
// At the end of each turn of the interactive session: the step's notices go
// to the transcript. (A goal the cycle opens waits for the session's goal.)
void ultra_turn_end(App& app, const UltraTurn& turn);
// The cycle's next prompt, taken; none when the cycle asks for no turn.
[[nodiscard]] std::optional<std::string> take_ultra_prompt(App& app);

}  // namespace vx::tui
