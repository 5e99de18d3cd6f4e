// The one way a workflow text becomes a plan: the header and the steps read, the steps
// rewritten (empty markers, a stray `after:` line, waits for {{ID}} references, `--wait` on
// the build gate) and the rules checked in a fixed order; and taking the file out of a
// model's answer.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/workflow/file.h"

namespace vx::core::workflow {

// The most a workflow file may hold: a plan of steps in Markdown.
inline constexpr std::size_t kWorkflowFileBytes = std::size_t{1} << 20;

[[nodiscard]] std::expected<WorkflowPlan, WorkflowFileError> check_workflow_plan(
    std::string_view text, std::string_view default_name);

// A part of the answer (never a changed copy): the fenced file, or the answer trimmed.
[[nodiscard]] std::string_view unwrap_workflow_answer(std::string_view answer);

// The project's saved workflow .vexmoor/workflows/NAME.md, read and checked. The error is a
// whole sentence naming the file by its path in the project (and the line, when one is at
// fault).
[[nodiscard]] std::expected<WorkflowPlan, std::string> load_project_workflow(
    const std::filesystem::path& project_root, std::string_view name);

// "line N: message", or the message alone for an error of no line.
[[nodiscard]] std::string workflow_error_text(const WorkflowFileError& error);

}  // namespace vx::core::workflow
