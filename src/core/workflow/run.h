// One workflow run from a checked plan to its end: ready steps start within the lane budget,
// each on a thread of its own, a loop repeats its steps until its check passes or its
// rounds run out, a failure skips what waits on it; between steps only code runs. Then the
// summary, the report and the end note for the session's model.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "core/crew/crew.h"
#include "core/crew/subagent_types.h"
#include "core/workflow/file.h"
#include "core/workflow/graph.h"
#include "core/workflow/record.h"

namespace vx::core::workflow {

// What a step's thread is started with; built by the loop at the step's start.
struct StepLaunch {
  std::string id;
  StepKind kind = StepKind::Agent;
  std::string agent;
  std::string command;
  uint32_t minutes = 0;
  std::string name;                      // subagent name: "{run label}-{id}"
  std::string title;                     // "{plan name} · {id}"
  std::string model;                     // the step's, else the run's default
  std::optional<std::string> own_model;  // the step's `model` as written
  ai::EffortLevel effort = ai::EffortLevel::None;
  std::string prompt;  // {{ID}} references expanded at the start
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool isolate = false;               // an agent step in a git worktree of its own
  bool required = false;              // an ask step that takes one of its options and nothing else
  std::optional<uint32_t> todo_step;  // the session's todo step this step is
};

struct StepOutcome {
  bool ok = false;
  std::string text;        // the answer, or the failure text
  uint64_t queued_ms = 0;  // a check's time in line for a build slot
  bool partial = false;    // an each step with some items failed
  bool cached = false;     // the answer came from the answer cache
};

// One request to the planner model: a `general` subagent, its prompt on standard input.
struct PlannerJob {
  std::string name;   // subagent name: "{run label}-plan{round}"
  std::string title;  // "look over the plan"
  std::string prompt;
  std::optional<std::string> model;  // none: the run's default
  ai::EffortLevel effort = ai::EffortLevel::None;
};

// Runs the kinds of step that start processes; lives in a higher layer. Called on the
// step's own thread (the planner on a thread of its own).
class StepRunner {
 public:
  virtual ~StepRunner() = default;
  virtual StepOutcome run_agent(const StepLaunch& launch) = 0;
  virtual StepOutcome run_check(const StepLaunch& launch) = 0;
  // The planner's answer; a runner without one fails, and the old plan stays.
  virtual StepOutcome run_planner(const PlannerJob& job);
  // An ask step's question put to the person; a runner without a screen fails the step.
  // A person who dismisses it stops the whole run: the outcome is then the cancel text.
  virtual StepOutcome run_ask(const StepLaunch& launch);
  // Whether the person (or the run's stop) asked step `id` to stop; an `each` step's items
  // that have not started yet then do not start.
  virtual bool step_stopped(std::string_view /*id*/) const { return false; }
};

// Where a run keeps the answers of its steps (none: the person asked for no cache, or there
// is no data directory).
struct AnswerCache {
  std::filesystem::path dir;      // one file per answer
  std::filesystem::path scratch;  // the snapshots' private git space
  std::filesystem::path work;     // the project root the steps see
  std::string account;            // the session's account text that goes with the model
  std::vector<AgentType> types;   // the run's agent types, for the key
};

// The cache of the project under the data directory: `workflow-cache` in its session
// store directory, `scratch` inside it. Nothing is created.
[[nodiscard]] AnswerCache project_answer_cache(const std::filesystem::path& data,
                                               const std::string& project_root);

// What a run tells its watcher as it goes: a step's state (0 waiting, 1 running, 2 done,
// 3 failed, 4 stopped, as the interface shows them) with its round, a finished step's
// answer, and the status line a running step's processes wrote. Told on the run's own thread.
struct RunEvent {
  enum class Kind : uint8_t { Step, Answer, Note };
  Kind kind = Kind::Step;
  std::string step;
  uint8_t state = 0;
  uint32_t round = 0;
  std::string text;  // Answer: the step's answer or failure text; Note: the line (empty: cleared)
};

// A run as the session's watcher hears of it: its start (with the plan it runs), one of its
// events, a new plan its planner brought, its end.
struct RunNews {
  enum class Kind : uint8_t { Started, Event, Ended, PlanChanged };
  Kind kind = Kind::Event;
  std::string label;
  RunEvent event;                            // Event
  std::shared_ptr<const WorkflowPlan> plan;  // Started, PlanChanged
  std::string task, model;                   // Started
  std::optional<ai::EffortLevel> effort;     // Started
  bool stopped = false;                      // Ended
};

struct RunSettings {
  std::string label = "wf1";  // the run's label: step subagents are "{label}-{id}"
  std::string task;           // {{task}} in prompts
  std::string default_model;
  ai::EffortLevel default_effort = ai::EffortLevel::None;
  uint64_t lane_budget = 4;       // the raw `task_lanes`
  std::function<bool()> stopped;  // the session's stop flag
  // Each change of a step's state, for a live view; may be empty.
  std::function<void(const RunEvent&)> on_event;
  // A dynamic run took a new plan: told before any state of a step it added; may be empty.
  std::function<void(const WorkflowPlan&)> on_plan;
  // The session's crew: the end note is queued there for the model's next request.
  std::shared_ptr<CrewRegistry> crew;
  // Where the run keeps its state after every change; none: it keeps none.
  std::optional<std::filesystem::path> record_path;
  // Walking on: the saved run's states. Done steps keep their answers and rounds; every
  // other step waits again.
  std::optional<WorkflowRunRecord> resume;
  std::optional<AnswerCache> cache;
  bool no_cache = false;  // the person asked that every step run
  // A message for the person (a refused plan, a state that was not kept); may be empty.
  std::function<void(std::string_view)> message;
  // A step's status line changed (empty: cleared); may be empty.
  std::function<void(std::string_view id, std::string_view line)> status;
};

struct RunOutcome {
  std::string word;                   // "done", "failed" or "stopped"
  std::string summary;                // "NAME: WORD in N.Ns" and a line per step
  std::optional<std::string> report;  // the heading and the leaf results; none when empty
  std::vector<StepSlot> slots;
  WorkflowPlan plan;  // as the run ended: a dynamic run's planner may have changed it
};

// What the person asks of a run, while it runs or after its end: stop one step, or run one
// step and every step after it again.
struct RunRequest {
  enum class Kind : uint8_t { Stop, Restart };
  Kind kind = Kind::Stop;
  std::string step;
};

// How an ended run waits for the person's requests; every member is set.
struct RestartWait {
  std::chrono::steady_clock::duration period = std::chrono::minutes(30);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(200);
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> wait;  // at most this long
  std::function<std::vector<RunRequest>()> take;                  // the queued requests
  std::function<bool()> stopped;  // the interface's or the session's stop flag
  std::function<void(std::string_view)> say;
};

// After a run's end: takes the queued requests every `poll` until `period` has passed since
// the call or `stopped` holds. A stop of a step is answered "`ID` has already ended: nothing
// to stop"; the first request to run a step again ends the wait with that step's id. None
// when the wait ran out.
[[nodiscard]] std::optional<std::string> wait_for_restart(const RestartWait& how);

// Carries the plan to its end on the calling thread.
[[nodiscard]] RunOutcome run_workflow(const WorkflowPlan& plan, const RunSettings& settings,
                                      StepRunner& runner);

// The prompt with {{ID}} references replaced by the steps' texts as they stand.
[[nodiscard]] std::string expand_step_prompt(const StepGraphRun& run, size_t pos);

// The items an `each` step takes from an answer: its lines, trimmed, blank ones left out.
[[nodiscard]] std::vector<std::string> each_items(std::string_view answer);

// "59s" below a minute, else the minutes rounded to the nearest: "2m".
[[nodiscard]] std::string short_duration(uint64_t seconds);

}  // namespace vx::core::workflow
