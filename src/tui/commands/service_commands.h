// `/agents lanes|minutes`, the two-step `/usage reset`, and the MCP
// servers' window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/limits/limit_table.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// `/agents lanes N` and `/agents minutes N`; none for the other words.
[[nodiscard]] std::optional<CommandOutcome> agents_limit_command(App& app, std::string_view args);

// What `/usage reset` warns of before it uses a reset of the account (`shown`,
// terminal-safe): with its usage reading, the windows in use and the resets left.
[[nodiscard]] std::string usage_reset_warning(const App& app, std::string_view shown,
                                              const std::optional<core::LimitEntry>& entry);

// `/usage reset`: a warning first; asked again within 30 s, the reset.
[[nodiscard]] CommandOutcome usage_reset_command(App& app, platform::MonoTime now);

// `/mcp`: the configured servers and their states, or where they are set.
[[nodiscard]] CommandOutcome mcp_window(App& app);

}  // namespace vx::tui
