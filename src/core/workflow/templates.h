// The five workflows the program carries (the built-in templates), read like any workflow
// file with the person's task filled into `{{task}}`, and the escaping that keeps the task's
// words from adding steps, waits or placeholders to the plan.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/workflow/file.h"

namespace vx::core::workflow {

struct BuiltinTemplate {
  std::string_view name;
  std::string_view description;
  std::string_view file_text;
};

// The five, in the order lists show them.
[[nodiscard]] std::span<const BuiltinTemplate> builtin_templates();

// None when `name` is none of the five (compared byte for byte); the reader's error ("line N:
// message") when a template does not read; else its plan with the task filled in.
[[nodiscard]] std::optional<std::expected<WorkflowPlan, std::string>> builtin_workflow_templates(
    std::string_view name, std::string_view task);

// Fills `{{task}}` (any spacing and case inside the braces) in every step's prompt with the
// task's safe copy; every other placeholder stays for the runner.
void fill_template_placeholders(std::vector<WorkflowStep>& steps, std::string_view task);

// The project's saved workflow NAME as it opens for a task: read and checked as
// `load_project_workflow` does, its steps' `{{task}}` filled when the task has words, so that
// the todo rows, the sidebar and the model's todo note show the task from the start.
[[nodiscard]] std::expected<WorkflowPlan, std::string> open_saved_workflow(
    const std::filesystem::path& project_root, std::string_view name, std::string_view task);

// The task as it may stand in a prompt: each line that would read as a fence, a step heading
// or an `after:` key starts with a zero-width space, and so does the second brace of each
// `{{name}}` in it.
[[nodiscard]] std::string template_safe_task(std::string_view task);

}  // namespace vx::core::workflow
