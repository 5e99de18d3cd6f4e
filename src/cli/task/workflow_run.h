// The `workflow` tool: starts a saved workflow of the project (.vexmoor/workflows/NAME.md) on
// a runner thread of its own and answers at once. The run's agent steps are subagent
// processes of the `task` machinery, its check steps run in the shell; its summary and report
// go to the crew's listener, and its result reaches the model as the crew's end note.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/task/task.h"
#include "core/crew/crew.h"
#include "core/permit/state.h"
#include "core/toolset/types.h"
#include "core/workflow/run.h"

namespace vx::core {
class QuestionAsker;
}
namespace vx::core::todo {
class TodoListService;
}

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
    // Each run starts its subagents from copies of these, with the session's model and
    // effort as they stood at the start: the run outlives the turn that started it.
    SubagentLaunch launch;
    std::vector<core::AgentType> types;
    std::shared_ptr<core::CrewRegistry> crew;
    // The session's todo list: a step that is one of its rows shows its own list under it.
    std::shared_ptr<core::todo::TodoListService> todo;
    ProcessSubagentRunner::Parent parent;  // read on the calling thread only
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

  // The interface's start of a checked plan: `model` (MODEL@ACCOUNT or MODEL) and `effort`
  // are the session's as the interface shows them; `no_cache`: every step runs, none is
  // answered from the answer cache. The run's label, or why it did not start.
  [[nodiscard]] std::expected<std::string, std::string> start_plan(
      core::workflow::WorkflowPlan plan, std::string task, std::string model,
      std::optional<ai::EffortLevel> effort, bool no_cache = false);

  // Asks the planner model for a workflow for `task` on a thread of its own and hands the
  // checked plan, or the notice why there is none, to `done` on that thread; nothing runs
  // until the person starts the plan. Why the planner did not start, when it did not.
  using PlanDone = std::function<void(std::expected<core::workflow::WorkflowPlan, std::string>)>;
  [[nodiscard]] std::expected<void, std::string> plan_task(std::string task, std::string model,
                                                           std::optional<ai::EffortLevel> effort,
                                                           PlanDone done);

  // Where every run of the session (started by the model or the interface) tells its start,
  // its steps' states and its end; called on the runs' threads. Set once, before runs start.
  void set_news_sink(std::function<void(const core::workflow::RunNews&)> sink);
  // Where the runs' ask steps put their questions (the screen's question dialog); none: an
  // ask step fails, as there is nobody to ask. Any thread.
  void set_question_asker(std::shared_ptr<core::QuestionAsker> asker);
  // The person stops run `label` (every step), or only its step `step`; false when no run
  // of that label goes on.
  bool stop_run(const std::string& label, const std::optional<std::string>& step);
  // Step `step` of run `label` and every step after it run again, the rest keeping their
  // answers: at once when the run has ended, else as soon as it ends; a run takes this for
  // half an hour after its end. The error is a sentence.
  [[nodiscard]] std::expected<void, std::string> run_again(const std::string& label,
                                                           const std::string& step);
  // The session's newest unfinished run record: its workflow's name ("workflow" when it has
  // none), its done steps and all its steps. None without one; a damaged record is none too.
  struct Unfinished {
    std::string name;
    size_t done = 0;
    size_t steps = 0;
  };
  [[nodiscard]] std::optional<Unfinished> newest_unfinished() const;
  // Walks on with the session's newest unfinished run record: the run's label, or why not.
  [[nodiscard]] std::expected<std::string, std::string> walk_on_saved(
      const std::optional<std::string>& name);

  struct RunBook;

 private:
  // Labels the run, hands it to a detached runner thread and answers with its label.
  [[nodiscard]] std::expected<std::string, std::string> start_run(
      core::workflow::WorkflowPlan plan, core::workflow::RunSettings settings,
      const std::string& default_model, const std::string& parent_model,
      std::optional<ai::EffortLevel> effort);
  // start_run with the session's model and effort as they stand.
  [[nodiscard]] std::expected<std::string, std::string> start_on_session_choice(
      core::workflow::WorkflowPlan plan, core::workflow::RunSettings settings);
  [[nodiscard]] std::expected<void, std::string> launch(std::shared_ptr<RunBook> book,
                                                        core::workflow::RunSettings settings);

  Setup setup_;
  mutable std::mutex mu_;
  std::string model_;                                         // guarded by mu_
  std::function<void(const core::workflow::RunNews&)> news_;  // guarded by mu_
  struct AskerBox {
    std::mutex mu;
    std::shared_ptr<core::QuestionAsker> asker;  // guarded by mu
  };
  // Shared with the runs, which may outlive the provider.
  std::shared_ptr<AskerBox> questions_ = std::make_shared<AskerBox>();
};

// Waits until the session's workflow runs have all ended, calling `give_up` between looks
// (every 50 ms); false when it gave up first.
[[nodiscard]] bool wait_for_workflow_runs(core::CrewRegistry& crew,
                                          const std::function<bool()>& give_up);
// The session ends: its runs are told to stop, and their threads get up to 30 s to wind down
// (their subagents are killed at the next look), so that none outlives what it reports to.
void close_workflow_runs(core::CrewRegistry& crew);

// The session's `workflow` tool beside its `task` tool.
[[nodiscard]] std::shared_ptr<WorkflowToolProvider> make_workflow_tool(
    const SubagentLaunch& launch, const std::vector<core::AgentType>& types,
    std::shared_ptr<core::CrewRegistry> crew, const core::AgentSession& session,
    uint64_t lane_budget, std::shared_ptr<const std::string> journal);

}  // namespace vx::cli
