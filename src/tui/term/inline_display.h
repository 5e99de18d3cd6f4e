// The inline display (--inline): the transcript goes into the terminal's own
// scrollback as ordinary lines, and only a live area at the bottom (the
// prompt, the working line, the input box) is redrawn in place.
#pragma once

#include <cstdint>
#include <string>

#include "tui/term/fullscreen.h"

namespace vx::tui {

// What the terminal is known to show. Plain data, interface thread only.
struct InlineDisplay {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  bool size_changed = false;
  std::uint64_t live_rows = 0;   // rows of the live area now on the screen
  std::uint64_t cursor_row = 0;  // the cursor's row within them
};

// A new terminal size: the next paint starts from a clear screen.
void inline_resize(InlineDisplay& d, std::uint16_t columns, std::uint16_t rows);

// The bytes of one paint inside a synchronized update: a clear screen and
// scrollback after a resize, the live area erased, the new transcript rows
// printed above it, the live area (the bottom rows) drawn again, the cursor
// put back. Empty when there is nothing to do.
[[nodiscard]] std::string paint_inline(InlineDisplay& d, const FrameView& view);

// Moves to the live area's first row and clears to the end of the screen;
// empty when no live area is shown. The display then knows no live area.
[[nodiscard]] std::string erase_live_area(InlineDisplay& d);

}  // namespace vx::tui
