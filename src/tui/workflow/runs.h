// The live workflow view: the runner's news of a run (its start, its steps' states and
// answers, its end) kept as the App's run records and step views, the steps of the newest
// run mirrored into the session's todo list, and the run's summary when it is over. Runs on
// the interface thread; the todo list is touched only through its own lock and merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workflow/run.h"
#include "platform/clock.h"
#include "tui/workflow/state.h"

namespace vx::tui {

struct App;

// Applies one piece of the runner's news.
void live_workflow_view(App& app, const core::workflow::RunNews& news, platform::MonoTime now);

// The step views of a plan: old views kept by name, new ones made with the run's model and
// effort as defaults; depth and side-by-side worked out afresh.
[[nodiscard]] std::vector<StepView> workflow_run_state(
    const std::vector<core::workflow::WorkflowStep>& steps, std::string_view model,
    std::optional<ai::EffortLevel> effort, const std::vector<StepView>& old);
// Rewrites the view's row text from its fields.
void step_row_text(StepView& view);

// The step view a workflow subagent works, by its name: "{run}-{step}", or for one item of an
// `each` step "{run}-{step}#{n}"; none when the name is no step subagent's of a held run.
struct StepOfSubagent {
  WorkflowRun* run = nullptr;
  StepView* view = nullptr;
  bool item = false;
};
[[nodiscard]] std::optional<StepOfSubagent> step_of_subagent(App& app, std::string_view name);
// An item subagent of an `each` step ended, whatever its outcome: the step counts it.
void count_finished_item(App& app, std::string_view name);

// The run's summary notice, or none when no going run has that id.
[[nodiscard]] std::optional<std::string> finish_workflow_run(std::vector<WorkflowRun>& runs,
                                                             std::string_view id, bool stopped,
                                                             platform::MonoTime now);

// Mirrors the plan's steps and todo items into the session's todo list.
void mirror_plan_into_todo(App& app, const core::workflow::WorkflowPlan& plan,
                           platform::MonoTime now);
// Closes the open sub-steps ("G › x") of groups whose step is done or blocked.
bool close_finished_groups(App& app, platform::MonoTime now);
// A step of the cycle's own ("repair round 1", "goal check (judge)") at the end of the todo
// list, tied to no plan step; its id, or none when the list refused it.
std::optional<std::uint32_t> add_harness_todo_step(App& app, const std::string& text,
                                                   platform::MonoTime now);
// Marks the step done unless it is done already; nothing without an id.
void close_todo_step(App& app, std::optional<std::uint32_t> id, platform::MonoTime now);
// The goal is met: the mirrored steps nobody changed since they were written are done.
void complete_mirrored_todo_steps(App& app, platform::MonoTime now);

// The two forms an answer is kept in: a summary line and the whole text, terminal-safe.
[[nodiscard]] std::string answer_summary_line(std::string_view text);
[[nodiscard]] std::string answer_full_text(std::string_view text);

// 42s, 5m07s.
[[nodiscard]] std::string format_minutes_seconds(std::uint64_t seconds);
// 999, 12.3k, 1.2M: always with one truncated decimal from a thousand on.
[[nodiscard]] std::string step_tokens_text(std::uint64_t count);
// Seconds the steps' times exceed the run's wall time by (0 when they do not).
[[nodiscard]] std::uint64_t time_saved(const WorkflowRun& run, platform::MonoTime now);

}  // namespace vx::tui
