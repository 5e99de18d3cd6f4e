// The accounts window's keys: one key changes the window and answers what
// the App is to do (an AccountsOutcome); work beyond the window leaves that way.
#pragma once

#include "tui/accounts/window.h"
#include "tui/term/input.h"

namespace vx::tui {

// Answers NotHandled when the window is closed or the key is not the window's.
[[nodiscard]] AccountsOutcome handle_accounts_key(AccountsWindow& w, KeyEvent key);

}  // namespace vx::tui
