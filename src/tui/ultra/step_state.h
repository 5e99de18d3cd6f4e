// The ultra cycle's record in the App (tui/ultra/step.h moves it on).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/goal/ultra.h"
#include "core/worker/types.h"
#include "core/workflow/file.h"
#include "platform/clock.h"

namespace vx::tui {

// The cycle's part of the App. `set_ultra_phase` clears every field but `on`, `phase`,
// `carried_over`, `replan_on_resume` and `held_by_cycle`.
struct UltraCycle {
  bool on = false;  // ultra mode: an interactive session is in it from its start
  core::UltraPhase phase = core::UltraPhase::none;
  std::uint8_t repair_round = 0;
  // The label of the cycle's workflow run while it splits or works, and its plan's name (the
  // run's summary and report lines are known by it).
  std::optional<std::string> cycle_run;
  std::string cycle_name;
  std::optional<std::string> follow_up;  // the harness message of the next cycle turn
  std::string split_text;                // the `deep` run's plan
  bool run_stopped = false;              // the cycle's run said it stopped
  bool small_task = false;
  bool marker_asked = false;
  bool answer_expected = false;  // `ULTRA: wait`: the next message answers the model
  bool gate_in_line = false;
  bool carried_over = false;
  bool replan_on_resume = false;
  // The goal waits for the cycle: its own turns do not start while this is set.
  bool held_by_cycle = false;
  // The cycle's own steps in the todo list: the run under way and the judge's check, closed
  // when they are over.
  std::optional<std::uint32_t> judge_step;
  std::optional<std::uint32_t> repair_step;
  std::optional<core::workflow::WorkflowPlan> pending_plan;  // planned, before the critique
  // The cycle a resumed or switched-to session's log left, until it is taken over.
  std::optional<core::session::UltraState> pending;
  // The cycle as the session's log last heard of it from here.
  core::session::UltraState recorded;
};

}  // namespace vx::tui
