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

TEST(InlineDisplay, AResizeClearsAndLongLiveAreasKeepARowFree) {
  InlineDisplay d;
  d.columns = 8;
  d.rows = 3;
  inline_resize(d, 10, 3);
  const std::vector<std::string> live = {"a", "b", "c", "0123456789abc"};
  FrameView v;
  v.bottom_rows = live;
  v.cursor_row = 3;
  const std::string out = paint_inline(d, v);
  EXPECT_TRUE(out.starts_with("\x1b[?2026h\x1b[H\x1b[2J\x1b[3J")) << out;
  EXPECT_EQ(out.find("a\x1b"), std::string::npos) << "only the last two rows fit: " << out;
  EXPECT_NE(out.find("c\x1b[0m\r\n012345678\x1b[0m"), std::string::npos) << out;
  EXPECT_EQ(d.live_rows, 2u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
