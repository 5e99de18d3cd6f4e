// `/workflow NAME [WORDS]`: a saved workflow of the project, read and checked, opens in the plan
// sheet, the words after its name being its task.
#pragma once

#include <optional>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// A built-in template with the task filled in goes under review; an unknown name or one that
// does not read is told as a notice.
void start_builtin_template(App& app, std::string_view name, std::string_view task);

// None when the first word names no saved workflow of the project (the command's other forms).
[[nodiscard]] std::optional<CommandOutcome> workflow_command(App& app, std::string_view args);

}  // namespace vx::tui
