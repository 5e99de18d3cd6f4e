// The process-wide list of workflow runs: unfinished runs always stay, and of the ended ones
// only the newest few.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/workflow/runs.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

std::shared_ptr<WorkflowRunLink> run_named(int n) {
  auto link = std::make_shared<WorkflowRunLink>();
  link->label = "wf" + std::to_string(n);
  return link;
}

TEST(WorkflowRuns, AStartKeepsTheEightNewestEndedRunsAndEveryUnfinishedOne) {
  // Ten ended runs with two unfinished ones among them, then an eleventh start.
  std::vector<std::shared_ptr<WorkflowRunLink>> mine;
  for (int n = 1; n <= 12; ++n) {
    mine.push_back(run_named(n));
    register_workflow_run(mine.back());
  }
  for (int n = 1; n <= 12; ++n)
    if (n != 2 && n != 7) mark_run_over(*mine[static_cast<size_t>(n - 1)]);
  register_workflow_run(run_named(13));

  std::vector<std::string> labels;
  for (const auto& r : registered_workflow_runs())
    if (std::find(mine.begin(), mine.end(), r) != mine.end() || r->label == "wf13")
      labels.push_back(r->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"wf2", "wf4", "wf5", "wf6", "wf7", "wf8", "wf9",
                                              "wf10", "wf11", "wf12", "wf13"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
