// The workflow file: a `---` header, one `## ID` section per step (key lines, then the
// prompt) and an optional `## todo` block; read into a plan and written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"

namespace vx::core::workflow {

enum class StepKind : uint8_t { Agent = 0, Each = 1, Check = 2, Loop = 3, Ask = 4, Pick = 5 };

// The kinds whose steps a model works (with their model and effort); the others run a
// command, wait or ask.
[[nodiscard]] constexpr bool runs_a_model(StepKind kind) {
  return kind == StepKind::Agent || kind == StepKind::Each || kind == StepKind::Pick;
}

// "agent" .. "pick".
[[nodiscard]] std::string_view kind_word(StepKind kind);

struct WorkflowStep {
  std::string id;
  StepKind kind = StepKind::Agent;
  std::string agent;  // empty: "general"
  std::optional<std::string> model;
  ai::EffortLevel effort = ai::EffortLevel::None;
  std::vector<std::string> after;
  std::string each;
  std::string command;
  std::vector<std::string> steps;
  uint32_t max = 0;
  uint32_t lanes = 0;
  uint32_t minutes = 0;
  bool always = false;
  bool isolate = false;
  bool required = false;
  std::string note;
  std::string prompt;
  size_t line = 0;  // the heading's line while reading; not part of the plan's meaning
  // The session's todo step this step is, in a run of the todo list: the run
  // works that step itself rather than a copy of it. Not written to a file.
  std::optional<uint32_t> todo_step;

  friend bool operator==(const WorkflowStep& a, const WorkflowStep& b);
};

struct WorkflowTodo {
  std::string text;
  std::optional<std::string> step;  // none: the goal as a whole
  bool done = false;
  size_t line = 0;
  friend bool operator==(const WorkflowTodo& a, const WorkflowTodo& b) {
    return a.text == b.text && a.step == b.step && a.done == b.done;
  }
};

struct WorkflowPlan {
  std::string name;
  std::string description;
  bool dynamic = false;
  std::optional<std::string> planner_model;
  ai::EffortLevel planner_effort = ai::EffortLevel::None;
  std::vector<WorkflowStep> steps;
  std::vector<WorkflowTodo> todo;
  friend bool operator==(const WorkflowPlan&, const WorkflowPlan&) = default;
};

// A message and its 1-based line; 0 when it belongs to no line.
struct WorkflowFileError {
  std::string message;
  size_t line = 0;
  friend bool operator==(const WorkflowFileError&, const WorkflowFileError&) = default;
};

// The file's lines: a leading byte-order mark skipped, split at "\n" with one "\r" before it
// dropped. Views into the text, which must outlive them; line N is lines[N - 1].
[[nodiscard]] std::vector<std::string_view> workflow_lines(std::string_view text);

// Reads the steps and the todo block from `lines`, starting at index `first` (line numbers
// stay those of the whole file). Todo items are appended to `todo`.
[[nodiscard]] std::expected<std::vector<WorkflowStep>, WorkflowFileError> parse_workflow_steps(
    const std::vector<std::string_view>& lines, size_t first, std::vector<WorkflowTodo>& todo);

[[nodiscard]] std::string write_workflow_file(const WorkflowPlan& plan);

// Key and value trimmed, split at the first ":"; none without ":", with an empty key or a
// key holding a space.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_key_value(
    std::string_view line);

// The value readers of the key lines and of the header; values are trimmed first.
[[nodiscard]] std::expected<bool, std::string> parse_on_off(std::string_view key,
                                                            std::string_view value);
[[nodiscard]] std::optional<std::string> parse_model_value(std::string_view value);
// None for "current" or an empty value.
[[nodiscard]] std::expected<ai::EffortLevel, std::string> parse_effort_value(
    std::string_view value);
[[nodiscard]] std::expected<uint32_t, std::string> parse_step_count(std::string_view key,
                                                                    std::string_view value);
[[nodiscard]] std::expected<StepKind, std::string> parse_kind_value(std::string_view value);
[[nodiscard]] std::vector<std::string> parse_id_list(std::string_view value);

// The id a `## ` heading line gives, or none when the heading names no valid id.
[[nodiscard]] std::optional<std::string> heading_id(std::string_view line);

}  // namespace vx::core::workflow
