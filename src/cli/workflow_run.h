// The `workflow` tool: runs a saved workflow of the project (.vexmoor/workflows/NAME.md) to
// its end, its agent steps as subagent processes of the `task` machinery and its check
// steps in the shell, and answers with the run's summary and report.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/task.h"
#include "core/crew.h"
#include "core/permit/state.h"
#include "core/tool_types.h"

namespace vx::cli {

inline constexpr std::string_view kWorkflowSchema =
    "{\"type\":\"object\",\"properties\":{\"name\":{\"type\":\"string\",\"description\":\"The "
    "workflow's file name in .vexmoor/workflows, without .md.\"},\"task\":{\"type\":\"string\","
    "\"description\":\"The words its steps read as {{task}}.\"},\"walk_on\":{\"type\":\"boolean\","
    "\"description\":\"Walk on with this session's unfinished run of the workflow instead of "
    "starting afresh: the steps that are done keep their answers.\"}},\"required\":[\"name\"]}";

class WorkflowToolProvider final : public core::ToolProvider {
 public:
  struct Setup {
    std::shared_ptr<ProcessSubagentRunner> runner;
    std::shared_ptr<core::CrewRegistry> crew;
    ProcessSubagentRunner::Parent parent;
    std::string project_root;
    uint64_t lane_budget = 4;  // the raw `task_lanes`
    // What a check command is decided by: the session's mode record, its configuration
    // directory and the slot of the person's asker.
    std::shared_ptr<core::permit::ModeCell> mode;
    std::optional<std::string> config_dir;
    std::shared_ptr<core::permit::AskerSlot> asker;
    // The session journal's path once the log is known (empty: the session keeps none);
    // the run records lie beside it.
    std::shared_ptr<const std::string> journal;
  };
  explicit WorkflowToolProvider(Setup setup);
  std::vector<core::ToolSpec> tool_specs() const override;
  core::ToolCallResult call(std::string_view name, std::string_view arguments) override;
  std::vector<core::ToolCallResult> call_batch(const std::vector<core::ToolCall>& calls,
                                               const core::StopCheck& stop,
                                               const core::ProgressSink& progress) override;
  std::vector<core::ToolCallResult> call_batch_with_ids(const std::vector<std::string>& ids,
                                                        const std::vector<core::ToolCall>& calls,
                                                        const core::StopCheck& stop,
                                                        const core::ProgressSink& progress) override;
  void broadcast(std::string_view account, std::string_view model) override;
  void set_output_cap(uint64_t) override {}

 private:
  Setup setup_;
  mutable std::mutex mu_;
  std::string model_;    // guarded by mu_
  uint32_t runs_ = 0;    // guarded by mu_; the runs' labels wf1, wf2, ...
};

// The session's `workflow` tool beside its `task` tool.
[[nodiscard]] std::shared_ptr<core::ToolProvider> make_workflow_tool(
    const SubagentLaunch& launch, const std::vector<core::AgentType>& types,
    std::shared_ptr<core::CrewRegistry> crew, const core::AgentSession& session,
    uint64_t lane_budget, std::shared_ptr<const std::string> journal);

}  // namespace vx::cli
