// Keys the main key handler serves itself: F1's key table, the palette and the
// permission mode keys (Shift+Tab, Ctrl+Y); the window of text drawn over the
// main screen (its keys are tui/text/window.h's).
#pragma once

#include <string>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

// The key palette, when open, takes every key; its chosen entry runs.
[[nodiscard]] KeyOutcome palette_keys(App& app, KeyEvent key, platform::MonoTime now);

// Shift+Tab and Ctrl+Y; none for other keys.
[[nodiscard]] KeyOutcome permission_mode_keys(App& app, KeyEvent key);

// The F-keys and Ctrl keys of the key table that this build serves.
[[nodiscard]] KeyOutcome global_function_keys(App& app, KeyEvent key, platform::MonoTime now);

// The open Pager, or else the open key palette, as a framed window of the
// bottom block.
void push_open_window(App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
