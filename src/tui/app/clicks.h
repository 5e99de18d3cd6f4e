// Clicks under the transcript: on the question window's tabs and rows, on the
// rows of the git, books, accounts and workflow steps windows, on the `/`
// menu's rows, and on the input line (where a click unfolds a folded paste).
// The first click selects, a click on the selected row does what Enter does
// there.
#pragma once

#include <cstddef>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

// The menu's row at `line` (counted from the frame's first row, as composed)
// becomes the selected one; the selected row runs its Enter (Right in the
// paths mode). Unchanged off the rows, on a heading or with a window open.
[[nodiscard]] CommandOutcome menu_click(App& app, std::size_t line, platform::MonoTime now);

// A click below the transcript (its line counted from the first row under
// it on screen, its column): none when nothing there takes clicks. A window
// that takes the keys takes the clicks too, before the input line and menu.
[[nodiscard]] KeyOutcome window_click(App& app, KeyEvent click, platform::MonoTime now);

}  // namespace vx::tui
