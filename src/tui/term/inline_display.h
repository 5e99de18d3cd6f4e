// The inline display (--inline): the transcript goes into the terminal's own
// scrollback as ordinary lines, and only a live area at the bottom (the
// prompt, the working line, the input box) is redrawn in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/term/fullscreen.h"

namespace vx::tui {

// What the terminal is known to show. Plain data, interface thread only.
struct InlineDisplay {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  std::uint64_t live_rows = 0;      // rows of the live area now on the screen
  std::uint64_t cursor_row = 0;     // the cursor's row within them
  std::uint64_t cursor_column = 0;  // the cursor's column on that row
  // The display width of each live row as it was drawn, so that the area can
  // still be found after the terminal folded its rows to a narrower width.
  std::vector<std::size_t> live_widths;
  // The window title to send with the next paint (empty: unchanged), whether
  // the terminal's own title was pushed for the leave sequence, and bytes
  // (notices, bells) that go out with the next paint.
  std::string title;
  bool title_pushed = false;
  std::string queued;
};

// A new terminal size: the next paint erases the live area as the terminal
// now shows it and draws it again at the new size; the rows above it, the
// conversation in the terminal's scrollback, are left as they are.
void inline_resize(InlineDisplay& d, std::uint16_t columns, std::uint16_t rows);

// The bytes of one paint inside a synchronized update: the live area erased,
// the new transcript rows printed above it, the live area (the bottom rows)
// drawn again, the cursor put back; then a changed title and the queued
// bytes. Empty when there is nothing to do.
[[nodiscard]] std::string paint_inline(InlineDisplay& d, const FrameView& view);

// Moves to the live area's first row and clears to the end of the screen;
// empty when no live area is shown. The display then knows no live area.
[[nodiscard]] std::string erase_live_area(InlineDisplay& d);

}  // namespace vx::tui
