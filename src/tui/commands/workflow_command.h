// `/workflow`: the saved workflows and the built-in templates to pick from; `/workflow template
// NAME [TASK]` and `/workflow NAME [WORDS]` open a template or a saved workflow in the plan sheet,
// the words after the name being its task.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/keys/palette_state.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// A built-in template with the task filled in goes under review; an unknown name or one that
// does not read is told as a notice.
void start_builtin_template(App& app, std::string_view name, std::string_view task);

// None when the first word names no saved workflow of the project (the command's other forms).
[[nodiscard]] std::optional<CommandOutcome> workflow_command(App& app, std::string_view args);

// Every form of `/workflow`: the runs' words, then templates, saved workflows and tasks.
// `/todo` hands its workflow words here as they were typed.
[[nodiscard]] CommandOutcome run_workflow_command(App& app, std::string_view args,
                                                  platform::MonoTime now);

}  // namespace vx::tui
