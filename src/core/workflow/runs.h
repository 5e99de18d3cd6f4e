// The process-wide list of workflow runs: a run started in the background stays reachable
// (and its handle alive) however its starter lets go of it, until it ends and newer ended
// runs push it out.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vx::core::workflow {

// A run as the outside sees it. Shared by the runner thread, the list and whoever started it;
// the label is set before the handle is shared and never changes.
struct WorkflowRunLink {
  std::string label;               // "wf1", "wf2", ...
  std::atomic<bool> ended{false};  // set once by the runner when it is over
};

// Ended runs the list keeps beside every unfinished one.
inline constexpr size_t kEndedRunsKept = 8;

// Appends the run; first drops the oldest ended runs beyond kEndedRunsKept. Thread-safe.
void register_workflow_run(std::shared_ptr<WorkflowRunLink> link);
// The run is over: its entry becomes one of the ended ones.
void mark_run_over(WorkflowRunLink& link);
// The list as it stands, oldest first. Thread-safe.
[[nodiscard]] std::vector<std::shared_ptr<WorkflowRunLink>> registered_workflow_runs();

}  // namespace vx::core::workflow
