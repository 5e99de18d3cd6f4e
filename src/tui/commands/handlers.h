// The handlers of the built-in slash commands that this build serves, and
// the notice of those it does not serve yet.
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// Fills the App's prompt templates: the project's .vexmoor/prompts, then the
// configuration directory's prompts.
void find_prompt_templates(App& app);

// /help: the commands by group, in the table's order.
[[nodiscard]] CommandOutcome help_command(App& app, std::string_view args);

}  // namespace vx::tui
