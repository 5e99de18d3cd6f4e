// What the App keeps of the session's workflow runs: one record per run with a view of each
// step, kept current by the live view (tui/workflow/runs.h), the runs window's state, the
// todo links of the run whose steps stand in the todo list, and the means of reaching the
// runner (stop, run again, walk on).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/effort.h"
#include "core/crew/subagent_types.h"
#include "core/todo/list.h"
#include "core/workflow/file.h"
#include "core/workflow/run.h"
#include "platform/clock.h"

namespace vx::core {
class QuestionAsker;
}

namespace vx::tui {

// Step states as the view shows them.
inline constexpr std::uint8_t kStepWaiting = 0;
inline constexpr std::uint8_t kStepRunning = 1;
inline constexpr std::uint8_t kStepDone = 2;
inline constexpr std::uint8_t kStepFailed = 3;
inline constexpr std::uint8_t kStepStopped = 4;

struct StepView {
  std::string name;
  std::string model;        // the short model name; empty for check, loop and ask steps
  std::string effort_word;  // empty for check, loop and ask steps
  std::string summary;      // the answer's summary line
  std::string answer;       // the answer, terminal-safe
  std::string note;
  std::string row;
  std::chrono::steady_clock::duration elapsed{};
  std::optional<platform::MonoTime> started;
  std::uint64_t depth = 0;
  std::uint64_t tokens = 0;
  std::uint32_t items_done = 0;
  std::uint32_t items_expected = 0;
  std::uint32_t round = 0;
  std::uint32_t running = 0;
  bool side_by_side = false;
  std::uint8_t state = kStepWaiting;
  core::workflow::StepKind kind = core::workflow::StepKind::Agent;
};

struct WorkflowRun {
  std::string run_id;  // "wf" and a number; empty until the runner names the run
  core::workflow::WorkflowPlan plan;
  std::string task;
  std::string model;
  std::vector<StepView> steps;
  std::string note;
  std::string summary;
  platform::MonoTime started{};
  std::optional<platform::MonoTime> finished;
  bool stopped = false;
  bool stop_asked = false;
  std::optional<ai::EffortLevel> effort;
};

// A todo step the mirror made: for a plan step its id; for a plan todo item its text and id.
struct TodoLink {
  std::string title;
  bool item = false;
  std::string key;                     // the step id, or the item's text
  std::optional<std::string> item_id;  // an item's step id
  std::uint32_t todo_id = 0;
  core::todo::TodoState state = core::todo::TodoState::Todo;
  // The plan step is the person's own todo step (a run of the list): the run
  // follows it there, and a stop leaves it open for the next run.
  bool own = false;
};

// The session's newest unfinished run record as the resume offer tells it.
struct UnfinishedRun {
  std::string name;
  std::size_t done = 0;
  std::size_t steps = 0;
};

// The runner's side, where the session runs workflows; each may be empty.
struct WorkflowControl {
  std::function<bool(const std::string& label, const std::optional<std::string>& step)> stop;
  std::function<std::expected<void, std::string>(const std::string& label, const std::string& step)>
      again;
  std::function<std::optional<UnfinishedRun>()> unfinished;
  std::function<std::expected<std::string, std::string>()> walk_on;
  // Hands the runner the sink that brings its news to the interface channel.
  std::function<void(std::function<void(const core::workflow::RunNews&)>)> watch;
  // Hands the runner the asker that puts an ask step's question in the question dialog.
  std::function<void(std::shared_ptr<core::QuestionAsker>)> questions;
  // Asks the planner model for the steps of a task; the plan, or why there is none, is
  // handed to the callable on the planner's thread.
  using PlanDone = std::function<void(std::expected<core::workflow::WorkflowPlan, std::string>)>;
  std::function<std::expected<void, std::string>(std::string task, std::string model,
                                                 std::optional<ai::EffortLevel> effort, PlanDone)>
      plan;
  // The same, with the answer brought to the interface thread (set by the host).
  std::function<std::expected<void, std::string>(std::string task, std::string model,
                                                 std::optional<ai::EffortLevel> effort)>
      plan_here;
  // The session's subagent types: a step that names no model runs on its type's own.
  std::vector<core::AgentType> agent_types;
};

struct WorkflowRunsWindow {
  bool open = false;
  std::size_t run = 0;   // into the runs
  std::size_t step = 0;  // into that run's steps
  std::size_t first = 0;
  std::size_t shown = 0;  // step rows of the last drawing: what a click can land on
};

struct WorkflowViews {
  std::vector<WorkflowRun> runs;
  WorkflowRunsWindow window;
  // The run whose steps stand in the todo list, and its links.
  std::optional<std::string> mirror_run;
  std::vector<TodoLink> links;
  WorkflowControl control;
  // A plan the planner wrote while another was under review: bare `/workflow` opens it.
  std::optional<std::pair<core::workflow::WorkflowPlan, std::string>> waiting_plan;
};

}  // namespace vx::tui
