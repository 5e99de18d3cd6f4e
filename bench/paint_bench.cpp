// Painting full-screen frames at 200 x 60 over a transcript of 20,000 lines: an idle frame
// (only the status row ticks) against one full redraw. Reports the bytes of each and
// `full_over_idle` (goal: at least 40); the time per idle frame is the benchmark's own
// (goal: at most 20 µs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/fullscreen.h"

namespace {

using namespace vx::tui;

// The bottom rows with the cursor in the input line.
FrameView bottom_view(const std::vector<std::string>& bottom) {
  FrameView v;
  v.bottom_rows = bottom;
  v.cursor_row = 2;
  v.cursor_column = 22;
  return v;
}

ScreenPainter filled_painter(std::vector<std::string>& bottom) {
  ScreenPainter p = make_screen_painter(200, 60);
  std::vector<std::string> lines;
  for (int i = 0; i < 20'000; ++i) {
    std::string line = "\x1b[2m" + std::to_string(i) + "\x1b[0m ";
    for (int w = 0; w < 6 + i % 40; ++w) line += "word ";
    lines.push_back(std::move(line));
  }
  bottom = {"\x1b[2mworking 0s\x1b[0m", "\x1b[2m\u256d" + std::string(100, '-') + "\x1b[0m",
            "> a prompt being typed", "\x1b[2mmodel \u00b7 42% context\x1b[0m"};
  FrameView v = bottom_view(bottom);
  v.new_rows = lines;
  (void)paint_fullscreen(p, v);
  return p;
}

void BM_IdleFrame(benchmark::State& state) {
  std::vector<std::string> bottom;
  ScreenPainter p = filled_painter(bottom);
  const FrameView v = bottom_view(bottom);

  p.full_redraw = true;
  p.transcript_valid = false;
  const double full = static_cast<double>(paint_fullscreen(p, v).size());

  std::size_t idle_bytes = 0;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    bottom[0] = "\x1b[2mworking " + std::to_string(++tick % 60) + "s\x1b[0m";
    idle_bytes += paint_fullscreen(p, v).size();
  }
  const double idle = static_cast<double>(idle_bytes) / static_cast<double>(state.iterations());
  state.counters["full_bytes"] = full;
  state.counters["idle_bytes"] = idle;
  state.counters["full_over_idle"] = idle > 0 ? full / idle : 0;
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& state) {
  std::vector<std::string> bottom;
  ScreenPainter p = filled_painter(bottom);
  const FrameView v = bottom_view(bottom);
  std::size_t bytes = 0;
  for (auto _ : state) bytes += paint_fullscreen(p, v).size();
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
  std::vector<std::string> bottom;
  ScreenPainter p = filled_painter(bottom);
  const FrameView v = bottom_view(bottom);
  for (auto _ : state) {
    p.full_redraw = true;
    p.transcript_valid = false;
    benchmark::DoNotOptimize(paint_fullscreen(p, v).size());
  }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
