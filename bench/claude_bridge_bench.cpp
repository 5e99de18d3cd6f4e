// The Claude Code bridge: reading and decoding the child's stream-json lines against a plain
// memchr split of the same bytes (the bridge should keep at least a quarter of its speed,
// without an allocation per line), and a turn that takes the spare child against one that
// starts `claude` cold (the stand-in sleeps 300 ms before it listens).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ai/backend.h"
#include "core/claude_code/turn.h"

#include "alloc_count.h"

namespace {

namespace cc = vx::core::claude_code;

constexpr int kEvents = 100000;

// 100k stream-event lines as `claude` writes them, in an unnamed file.
int event_file() {
  static const std::string lines = [] {
    std::string s;
    for (int i = 0; i < kEvents; ++i)
      s += R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Here is the next part of the answer, with a quote \" and caf\u00e9."}},"session_id":"s","parent_tool_use_id":null,"uuid":"u"})"
           "\n";
    return s;
  }();
  int fd = ::memfd_create("claude-events", 0);
  if (fd < 0 || ::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
    std::abort();
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

void BM_ClaudeLinesRelayed(benchmark::State& state) {
  uint64_t allocations = 0, lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cc::ClaudeChild child;
    child.out = vx::platform::UniqueFd(event_file());
    state.ResumeTiming();
    size_t bytes = 0;
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    while (cc::read_claude_line(child)) {
      auto line = cc::decode_claude_line(child.line);
      if (line && line->kind == cc::LineKind::StreamEvent) bytes += line->raw.size();
      ++lines;
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["allocs/line"] = static_cast<double>(allocations) / static_cast<double>(lines);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ClaudeLinesRelayed)->Unit(benchmark::kMillisecond);

// The floor: the same bytes read in the same pieces and split at line feeds.
void BM_MemchrSplit(benchmark::State& state) {
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    const int fd = event_file();
    state.ResumeTiming();
    size_t count = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      const char* p = buffer.data();
      const char* end = p + n;
      while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        ++count;
        p = static_cast<const char*>(nl) + 1;
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);

// A stand-in `claude` that sleeps 300 ms before it listens.
cc::ClaudeSettings slow_stand_in() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("vexmoor-claude-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::ofstream(d / "scenario.json") << R"({"start_sleep":0.3})";
    return d;
  }();
  cc::ClaudeSettings s;
  s.launch.program = VX_SOURCE_DIR "/tests/stubs/fake-claude";
  s.launch.env = {{"FAKE_CLAUDE_SCENARIO", (dir / "scenario.json").string()}};
  s.model = "m1";
  s.work_dir = dir / "work";
  return s;
}

// A one-message conversation: never a continuation, so each turn needs a fresh child.
bool one_turn(cc::ClaudeBridge& bridge) {
  vx::ai::ChildWatchdog wd;
  size_t got = 0;
  auto sink = [&](std::string_view e) { got += e.size(); };
  auto r = bridge.turn(R"({"model":"m1","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})",
                       sink, wd);
  return r.has_value() && got > 0;
}

void BM_TurnStartsCold(benchmark::State& state) {
  const cc::ClaudeSettings s = slow_stand_in();
  for (auto _ : state) {
    cc::ClaudeBridge bridge(s);
    if (!one_turn(bridge)) state.SkipWithError("the turn failed");
  }
}
BENCHMARK(BM_TurnStartsCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_TurnTakesTheSpare(benchmark::State& state) {
  const cc::ClaudeSettings s = slow_stand_in();
  cc::ClaudeBridge bridge(s);
  // The spare is started after the second good turn.
  if (!one_turn(bridge) || !one_turn(bridge)) state.SkipWithError("the turn failed");
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the spare gets ready
    state.ResumeTiming();
    if (!one_turn(bridge)) state.SkipWithError("the turn failed");
  }
}
BENCHMARK(BM_TurnTakesTheSpare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
