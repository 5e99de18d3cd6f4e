// The handlers of the built-in slash commands that this build serves, and
// the notice of those it does not serve yet.
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

inline constexpr std::uint8_t kPagerHelp = 0;
inline constexpr std::uint8_t kPagerKeys = 1;
inline constexpr std::uint8_t kPagerPermissions = 7;

// Fills the App's prompt templates: the project's .vexmoor/prompts, then the
// configuration directory's prompts.
void find_prompt_templates(App& app);

// /help: the commands by group, in the table's order.
[[nodiscard]] CommandOutcome help_command(App& app, std::string_view args);

// /theme NAME: the theme in force now and kept in settings.toml.
[[nodiscard]] CommandOutcome theme_command(App& app, std::string_view args,
                                           platform::MonoTime now = {});

// /permissions and /optimize.
[[nodiscard]] CommandOutcome permissions_command(App& app, std::string_view word,
                                                 std::string_view args);


}  // namespace vx::tui
