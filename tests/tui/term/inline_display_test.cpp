// The inline display: rows printed into the scrollback above a live area
// that is redrawn in place and erased at the end.
#include "tui/term/inline_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(InlineDisplay, PrintsRowsAboveTheLiveAreaAndErasesOnlyIt) {
  InlineDisplay d;
  d.columns = 20;
  d.rows = 6;
  const std::vector<std::string> rows = {"first", "second"};
  const std::vector<std::string> live = {"● working", "› typed"};
  FrameView v;
  v.new_rows = rows;
  v.bottom_rows = live;
  v.cursor_row = 1;
  v.cursor_column = 7;
  EXPECT_EQ(paint_inline(d, v),
            "\x1b[?2026h"
            "first\x1b[0m\r\nsecond\x1b[0m\r\n"
            "● working\x1b[0m\r\n› typed\x1b[0m"
            "\r\x1b[7C"
            "\x1b[?2026l");
  EXPECT_EQ(d.live_rows, 2u);
  EXPECT_EQ(d.cursor_row, 1u);

  // The next paint erases the live area from its first row.
  FrameView next;
  next.bottom_rows = live;
  next.cursor_row = 0;
  EXPECT_EQ(paint_inline(d, next),
            "\x1b[?2026h\r\x1b[1A\x1b[J"
            "● working\x1b[0m\r\n› typed\x1b[0m"
            "\r\x1b[1A"
            "\x1b[?2026l");
  EXPECT_EQ(erase_live_area(d), "\r\x1b[J");
  EXPECT_EQ(erase_live_area(d), "");
}

// A resize keeps what the conversation printed, on the screen and in the
// scrollback: the live area alone is erased, found where the terminal folded
// its rows to the narrower width, and drawn again.
TEST(InlineDisplay, AResizeRedrawsOnlyTheLiveArea) {
  InlineDisplay d;
  d.columns = 20;
  d.rows = 6;
  const std::vector<std::string> first = {"first"};
  const std::vector<std::string> live = {"0123456789abcdef", "› typed here"};
  FrameView v;
  v.new_rows = first;
  v.bottom_rows = live;
  v.cursor_row = 1;
  v.cursor_column = 9;
  (void)paint_inline(d, v);
  inline_resize(d, 8, 6);
  const std::vector<std::string> later = {"later"};
  const std::vector<std::string> redrawn = {"abc", "› typed"};
  FrameView next;
  next.new_rows = later;
  next.bottom_rows = redrawn;
  next.cursor_row = 1;
  next.cursor_column = 7;
  // At 8 columns the first live row takes two rows and the cursor, in column
  // 9, stands on the second row of its own: three rows up.
  EXPECT_EQ(paint_inline(d, next),
            "\x1b[?2026h\r\x1b[3A\x1b[J"
            "later\x1b[0m\r\n"
            "abc\x1b[0m\r\n› typed\x1b[0m"
            "\r\x1b[7C"
            "\x1b[?2026l");
  // Wider again: each row stays one row.
  inline_resize(d, 30, 6);
  EXPECT_EQ(erase_live_area(d), "\r\x1b[1A\x1b[J");
}

TEST(InlineDisplay, ALongLiveAreaKeepsARowFree) {
  InlineDisplay d;
  d.columns = 10;
  d.rows = 3;
  const std::vector<std::string> live = {"a", "b", "c", "0123456789abc"};
  FrameView v;
  v.bottom_rows = live;
  v.cursor_row = 3;
  const std::string out = paint_inline(d, v);
  EXPECT_EQ(out.find("a\x1b"), std::string::npos) << "only the last two rows fit: " << out;
  EXPECT_NE(out.find("c\x1b[0m\r\n012345678\x1b[0m"), std::string::npos) << out;
  EXPECT_EQ(d.live_rows, 2u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
