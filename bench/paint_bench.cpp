// Painting full-screen frames at 200 x 60 over a transcript of 20,000 lines: an idle frame
// (only the status row ticks) against one full redraw. Reports the bytes of each and
// `full_over_idle` (goal: at least 40); the time per idle frame is the benchmark's own
// (goal: at most 20 µs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "painter_fixture.h"
#include "tui/term/fullscreen.h"

namespace {

using namespace vx::tui;

// The bottom rows with the cursor in the input line.
FrameView bottom_view(const std::vector<std::string>& bottom) {
  return vx::bench::bottom_view(bottom, 2, 22);
}

ScreenPainter filled_painter(std::vector<std::string>& bottom) {
  bottom = {"\x1b[2mworking 0s\x1b[0m", "\x1b[2m\u256d" + std::string(100, '-') + "\x1b[0m",
            "> a prompt being typed", "\x1b[2mmodel \u00b7 42% context\x1b[0m"};
  return vx::bench::filled_painter(20'000, 40, bottom_view(bottom));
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
