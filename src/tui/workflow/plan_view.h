// What the App keeps of a workflow shown before it runs (the plan sheet), and the command
// layer's means of starting a checked plan.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "ai/effort.h"
#include "core/workflow/file.h"

namespace vx::tui {

struct PlanView {
  bool open = false;
  core::workflow::WorkflowPlan plan;
  std::string task;  // the words after the name: {{task}} in the steps
  // Row 0 the planner, 1 `dynamic`, 2 and on the steps.
  std::size_t selected = 0;
  std::size_t first = 0;
};

// Starts a checked plan on a runner thread of its own, with the session's model
// ("MODEL@ACCOUNT" or the name alone) and effort: the run's label, or why it did not start.
// `no_cache`: every step runs, none is answered from the answer cache.
using WorkflowStarter = std::function<std::expected<std::string, std::string>(
    core::workflow::WorkflowPlan plan, std::string task, std::string model,
    std::optional<ai::EffortLevel> effort, bool no_cache)>;

}  // namespace vx::tui
