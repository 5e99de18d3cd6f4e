// The painter's benchmarks start from the same place: a 200 x 60 screen that
// has painted a long transcript of numbered rows of words, under which the
// frame's bottom rows stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/term/fullscreen.h"

namespace vx::bench {

// The bottom rows with the cursor at a row and column within them.
inline tui::FrameView bottom_view(const std::vector<std::string>& bottom, std::uint64_t row,
                                  std::uint64_t column) {
  tui::FrameView v;
  v.bottom_rows = bottom;
  v.cursor_row = row;
  v.cursor_column = column;
  return v;
}

// A painter that has painted `lines` transcript rows under `view`'s bottom
// rows; row i holds 6 + i % spread words.
inline tui::ScreenPainter filled_painter(int lines, int spread, const tui::FrameView& view) {
  tui::ScreenPainter p = tui::make_screen_painter(200, 60);
  std::vector<std::string> rows;
  for (int i = 0; i < lines; ++i) {
    std::string line = "\x1b[2m" + std::to_string(i) + "\x1b[0m ";
    for (int w = 0; w < 6 + i % spread; ++w) line += "word ";
    rows.push_back(std::move(line));
  }
  tui::FrameView v = view;
  v.new_rows = rows;
  (void)tui::paint_fullscreen(p, v);
  return p;
}

}  // namespace vx::bench
