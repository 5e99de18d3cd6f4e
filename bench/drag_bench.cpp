// A mouse drag over 60 rows of a 200 x 60 screen that shows a long transcript:
// each step moves the selection's end one row down and paints the frame.
// Reports the bytes of a step against a full redraw (`full_over_step`) and
// the rows a step writes (`rows_per_step`, `most_rows_in_a_step`): the goal is
// that a step rewrites only the rows whose highlight changed (one or two, plus
// the cursor's return), never the whole screen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "painter_fixture.h"
#include "tui/term/fullscreen.h"

namespace {

using namespace vx::tui;

FrameView bottom_view(const std::vector<std::string>& bottom) {
  return vx::bench::bottom_view(bottom, 1, 2);
}

ScreenPainter filled_painter(std::vector<std::string>& bottom) {
  bottom = {"\x1b[2m" + std::string(100, '-') + "\x1b[0m", "> "};
  return vx::bench::filled_painter(5'000, 30, bottom_view(bottom));
}

// Cursor positionings ("ESC [ row ; col H") in a frame's bytes: one per row
// the painter writes, and one for the cursor's return.
std::size_t rows_written(std::string_view out) {
  std::size_t n = 0;
  for (std::size_t i = out.find("\x1b["); i != std::string_view::npos; i = out.find("\x1b[", i + 2)) {
    std::size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    if (j < out.size() && out[j] == 'H') ++n;
  }
  return n;
}

void BM_SixtyRowDrag(benchmark::State& state) {
  std::vector<std::string> bottom;
  ScreenPainter p = filled_painter(bottom);
  const FrameView v = bottom_view(bottom);
  p.full_redraw = true;
  p.transcript_valid = false;
  const double full = static_cast<double>(paint_fullscreen(p, v).size());
  std::size_t bytes = 0, rows = 0, most = 0, steps = 0;
  for (auto _ : state) {
    p.selection_state = 1;
    p.sel_start_row = p.sel_end_row = 0;
    p.sel_start_col = p.sel_end_col = 3;
    p.transcript_valid = false;
    (void)paint_fullscreen(p, v);
    for (std::uint64_t row = 1; row < 58; ++row) {
      p.sel_end_row = row;
      p.sel_end_col = 40;
      p.transcript_valid = false;
      const std::string_view out = paint_fullscreen(p, v);
      bytes += out.size();
      const std::size_t r = rows_written(out);
      rows += r;
      most = std::max(most, r);
      ++steps;
    }
    p.selection_state = 0;
    p.transcript_valid = false;
    (void)paint_fullscreen(p, v);
  }
  const double step = steps ? static_cast<double>(bytes) / static_cast<double>(steps) : 0;
  state.counters["full_bytes"] = full;
  state.counters["step_bytes"] = step;
  state.counters["full_over_step"] = step > 0 ? full / step : 0;
  state.counters["rows_per_step"] = steps ? static_cast<double>(rows) / static_cast<double>(steps) : 0;
  state.counters["most_rows_in_a_step"] = static_cast<double>(most);
}
BENCHMARK(BM_SixtyRowDrag)->Unit(benchmark::kMicrosecond);

}  // namespace
