// The waits between a workflow's steps (after, a loop's steps, an each source and the
// implicit wait on a loop) and the state changes of the steps during a run, shared by the
// plan check and the run loop. Steps are addressed by position, named by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workflow/file.h"

namespace vx::core::workflow {

enum class StepState : uint8_t { Waiting = 0, Running = 1, Done = 2, Failed = 3, Skipped = 4 };

// A step's outcome in the loop round before.
struct RoundOutcome {
  std::string text;
  bool failed = false;
};

// One step's place in a run: its state, its answer or failure text, the previous round.
struct StepSlot {
  StepState state = StepState::Waiting;
  std::string text;
  std::optional<RoundOutcome> previous;
};

// What the state operations touch of a run: the plan's steps and their slots, by position.
struct StepGraphRun {
  std::vector<WorkflowStep> steps;
  std::vector<StepSlot> slots;
};

inline constexpr std::string_view kCancelText =
    "cancelled: the person stopped this subagent; do not start it again unless they ask";

// The step whose id is exactly `id`.
[[nodiscard]] std::optional<size_t> step_index(const std::vector<WorkflowStep>& steps,
                                              std::string_view id);
// Exactly first, else the first of the same length equal ignoring ASCII case.
[[nodiscard]] std::optional<size_t> find_step_by_id(const std::vector<WorkflowStep>& steps,
                                                    std::string_view name);
[[nodiscard]] std::vector<size_t> step_dependencies(const std::vector<WorkflowStep>& steps,
                                                    size_t pos);
[[nodiscard]] bool waits_for(const std::vector<WorkflowStep>& steps, size_t from, size_t to);
[[nodiscard]] bool loop_lists_before(const std::vector<WorkflowStep>& steps, size_t reader,
                                     size_t target);
// The steps that {{ID}} references of the step's prompt name and that it does not wait for.
[[nodiscard]] std::vector<size_t> unwaited_references(const std::vector<WorkflowStep>& steps,
                                                      size_t pos);
[[nodiscard]] bool is_none_list(const std::vector<std::string>& list,
                                const std::vector<WorkflowStep>& steps);
[[nodiscard]] std::optional<std::vector<size_t>> topological_order(
    const std::vector<WorkflowStep>& steps);

[[nodiscard]] std::vector<size_t> ready_steps(const std::vector<StepSlot>& slots,
                                              const std::vector<WorkflowStep>& steps);
void record_step_result(StepGraphRun& run, size_t pos, bool failed, std::string text);
void cancel_step(StepGraphRun& run, size_t pos);
void skip_dependants(StepGraphRun& run, size_t pos, bool force);
void reset_loop_round(StepGraphRun& run, size_t loop);
[[nodiscard]] std::optional<std::string> outcome_text(const StepSlot& slot);
[[nodiscard]] std::optional<std::string> done_answer(const StepGraphRun& run, std::string_view id);
[[nodiscard]] std::optional<size_t> loop_ending_with(const StepGraphRun& run, size_t pos);

// The {{NAME}} names of a text, in order: each text between "{{" and the next "}}", trimmed,
// when it is made only of ASCII letters, digits, "-" and "_".
[[nodiscard]] std::vector<std::string> reference_names(std::string_view text);

}  // namespace vx::core::workflow
