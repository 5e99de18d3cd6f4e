// The project's saved workflows from the interface's side: the file name rule, the listing
// the workflow picker shows, and saving a plan without overwriting another workflow of the
// same name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/workflow/file.h"

namespace vx::tui {

// PROJECT/.vexmoor/workflows/NAME.md, every character but ASCII letters, digits and "_"
// made "-"; a name of nothing or of "-" only is "workflow".
[[nodiscard]] std::filesystem::path workflow_file_path(const std::filesystem::path& project,
                                                       std::string_view name);

// The saved workflows' names, sorted by bytes: only files whose stem gives back the same file
// name under the rule. A directory that cannot be read lists nothing.
[[nodiscard]] std::vector<std::string> list_workflow_files(const std::filesystem::path& project);

// Writes the plan as a workflow file: the plan's name, else one made of the task's first four
// words. A named plan overwrites its own earlier file (same name, same step ids in order);
// anything else goes to NAME-2.md, NAME-3.md, ... The path written, or the failure as a
// sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_workflow_file(
    const std::filesystem::path& project, core::workflow::WorkflowPlan plan, std::string_view task);

}  // namespace vx::tui
