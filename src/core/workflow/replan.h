// Replanning a dynamic workflow: the prompt that shows the planner the task, the file and
// where every step stands; the format rules every planning prompt ends with; the reading of
// the planner's answer (KEEP, or a whole new file that brings no unseen check command); and
// the merge of a new plan, which keeps every started step as it is.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crew/subagent_types.h"
#include "core/workflow/file.h"
#include "core/workflow/graph.h"

namespace vx::core::workflow {

// The rules of the file format, without the opening line about the answer's form (the
// ultra prompts word that themselves).
[[nodiscard]] std::string_view workflow_file_rules();
// "Answer with a workflow file and nothing else: ...", a blank line and the file rules.
[[nodiscard]] std::string workflow_format_rules();

[[nodiscard]] std::string build_replan_prompt(const WorkflowPlan& plan,
                                              const std::vector<StepSlot>& slots,
                                              std::string_view task);

// What the planner's answer comes to: keep the plan, take a checked new one, or refuse
// (the reason for the person and the run notes).
struct ReplanVerdict {
  bool keep = false;
  std::optional<WorkflowPlan> plan;
  std::string refusal;
};
[[nodiscard]] ReplanVerdict read_replan_answer(const WorkflowPlan& current,
                                               std::string_view answer);

// Takes `next` into the run: started steps (running, done, failed) stay exactly as they
// were, with their states; a waiting or skipped step kept by id waits again; the run's
// dynamic flag and planner settings stay. On error (a started step dropped or changed in
// kind) nothing changes and the text says which step.
[[nodiscard]] std::optional<std::string> merge_replanned_plan(WorkflowPlan& plan,
                                                              std::vector<StepSlot>& slots,
                                                              WorkflowPlan next);

// The first planning prompt: the task, the subagent types (the advisor left out) and the
// format rules.
[[nodiscard]] std::string build_plan_prompt(std::string_view task,
                                            const std::vector<AgentType>& types);

// The planner's answer (a fenced file is taken out of its fence) as a checked plan, or the
// notice "workflow: the planner gave no plan: " with the reason.
[[nodiscard]] std::expected<WorkflowPlan, std::string> read_planner_answer(
    std::string_view answer, std::string_view default_name);
[[nodiscard]] std::string planner_failure_notice(std::string_view reason);

}  // namespace vx::core::workflow
