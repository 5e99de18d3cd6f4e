// Step ids carry the todo ids ("s3") so that the wizard shows the numbers the person knows.
#include "core/workflow/from_todo.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vx::core::workflow {

std::optional<WorkflowPlan> todo_workflow_template(const todo::TodoList& list) {
  auto open = [](const todo::TodoItem& item) {
    return item.under == 0 &&
           (item.state == todo::TodoState::Todo || item.state == todo::TodoState::Doing);
  };
  std::vector<std::uint32_t> taken;
  for (const todo::TodoItem& item : list.items)
    if (open(item)) taken.push_back(item.id);
  if (taken.empty()) return std::nullopt;
  auto id_of = [](std::uint32_t id) { return "s" + std::to_string(id); };
  WorkflowPlan plan;
  plan.name = "todo";
  for (const todo::TodoItem& item : list.items) {
    if (!open(item)) continue;
    WorkflowStep step;
    step.id = id_of(item.id);
    step.todo_step = item.id;
    if (item.kind && *item.kind == "bash") {
      step.kind = StepKind::Check;
      step.command = item.text;
    } else {
      step.prompt = item.text;
      step.agent = item.agent && !item.agent->empty() ? *item.agent : "general";
    }
    step.note = item.text;
    step.model = item.model;
    if (item.effort) step.effort = *item.effort;
    for (std::uint32_t wait : item.after)
      if (std::find(taken.begin(), taken.end(), wait) != taken.end())
        step.after.push_back(id_of(wait));
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace vx::core::workflow
