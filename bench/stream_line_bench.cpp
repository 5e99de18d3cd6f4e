// An answer streamed into the full-screen session at 140 x 40, one line a
// frame, through the App and its painter as the session loop drives them:
// the bytes each new line costs the terminal against one full repaint of the
// same screen. Reports `line_bytes`, `full_bytes` and `full_over_line`; the
// time per frame is the benchmark's own.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/screen.h"
#include "tui/transcript/turn.h"
#include "tui/term/fullscreen.h"

namespace {

using namespace vx;
using namespace vx::tui;

// The bytes written to the descriptor so far.
std::size_t written(int fd) {
  return static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
}

core::TurnEvent text(std::string t) {
  return core::TurnEvent::notice(core::TurnEventKind::Text, std::move(t));
}

void BM_StreamedLine(benchmark::State& state) {
  platform::PairListEnv env(
      std::vector<platform::EnvPair>{{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}});
  AppOptions options;
  options.columns = 140;
  options.rows = 40;
  options.model = "claude-x";
  App app = new_app(options, env);
  const int fd = ::memfd_create("frames", 0);
  auto now = std::chrono::steady_clock::now();
  auto frame = [&] {
    now += std::chrono::milliseconds(9);
    (void)draw_frame(app, fd, now);
  };
  (void)handle_event(app, InputBytes{"tell me a long story\r"}, now);
  // A screen already full of answer before the measure starts.
  for (int i = 0; i < 60; ++i) {
    (void)handle_event(app,
                       TurnProgress{text("An earlier line of the answer, **number " +
                                         std::to_string(i) + "**, with `code` in it.\n")},
                       now);
    frame();
  }
  std::size_t line_bytes = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::size_t before = written(fd);
    (void)handle_event(app,
                       TurnProgress{text("A streamed line of the answer, **number " +
                                         std::to_string(++n) + "**, with `code` in it.\n")},
                       now);
    frame();
    line_bytes += written(fd) - before;
    if (written(fd) > (64u << 20)) {
      (void)::ftruncate(fd, 0);
      (void)::lseek(fd, 0, SEEK_SET);
    }
  }
  const std::size_t before = written(fd);
  ScreenPainter& painter = screen_painter(app);
  painter.full_redraw = true;
  painter.transcript_valid = false;
  frame();
  const double full = static_cast<double>(written(fd) - before);
  const double line = static_cast<double>(line_bytes) / static_cast<double>(state.iterations());
  state.counters["line_bytes"] = line;
  state.counters["full_bytes"] = full;
  state.counters["full_over_line"] = line > 0 ? full / line : 0;
  ::close(fd);
}
BENCHMARK(BM_StreamedLine)->Unit(benchmark::kMicrosecond);

}  // namespace
