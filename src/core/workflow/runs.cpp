// The list is touched only to count, prune and append, so one mutex held briefly serves
// every session of the process.
#include "core/workflow/runs.h"

#include <algorithm>
#include <mutex>

namespace vx::core::workflow {
namespace {

struct RunList {
  std::mutex mu;
  std::vector<std::shared_ptr<WorkflowRunLink>> runs;  // guarded by mu; oldest first
};

RunList& run_list() {
  static RunList* list = new RunList;  // never destroyed: detached runners may outlive main
  return *list;
}

}  // namespace

void register_workflow_run(std::shared_ptr<WorkflowRunLink> link) {
  RunList& list = run_list();
  std::lock_guard lock(list.mu);
  // One reading of the marks: a run that ends meanwhile counts at the next start.
  std::vector<bool> over;
  for (const auto& r : list.runs) over.push_back(r->ended.load());
  size_t surplus = static_cast<size_t>(std::count(over.begin(), over.end(), true));
  surplus = surplus > kEndedRunsKept ? surplus - kEndedRunsKept : 0;
  std::vector<std::shared_ptr<WorkflowRunLink>> kept;
  for (size_t i = 0; i < list.runs.size(); ++i) {
    if (over[i] && surplus > 0) {
      --surplus;
      continue;
    }
    kept.push_back(std::move(list.runs[i]));
  }
  list.runs = std::move(kept);
  list.runs.push_back(std::move(link));
}

void mark_run_over(WorkflowRunLink& link) {
  link.ended.store(true);
}

std::vector<std::shared_ptr<WorkflowRunLink>> registered_workflow_runs() {
  RunList& list = run_list();
  std::lock_guard lock(list.mu);
  return list.runs;
}

}  // namespace vx::core::workflow
