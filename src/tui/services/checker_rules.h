// The project's choices about its permission checks, written into the
// person's own permissions.toml: the checker domains left unchecked and the
// allow rules remembered. After a write the worker takes the new rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// The project the rules are kept for: the App's project directory, else the
// working directory.
[[nodiscard]] std::string app_project_path(const App& app);

// Writes the mask of unchecked domains (bit i: domain i) for the project.
// Domains 0 to 2 cannot be unchecked: their bits are dropped.
[[nodiscard]] CommandOutcome set_unchecked_domains(App& app, std::uint8_t mask,
                                                   platform::MonoTime now);

// Remembers the rule `tool(pattern)` for the project, so that the next such
// call runs without asking.
[[nodiscard]] CommandOutcome allow_rule(App& app, std::string_view rule);

}  // namespace vx::tui
