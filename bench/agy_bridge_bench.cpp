// The Antigravity bridge through the stand-in `agy` (tests/stubs/fake-agy): how long an
// answer piece takes from agy's write to the sink against a bare pipe read of the same
// writes, how long a subagent's note waits behind a half-written text line (at most about
// 25 ms), and the allocations of a turn of 10k against 100k answer lines (flat).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "core/agy/turn.h"

namespace {

namespace agy = vx::core::agy;
using Clock = std::chrono::steady_clock;

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("vexmoor-agy-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// One turn of the stand-in playing `items`; every event goes to `sink`.
template <typename Sink>
bool turn(const std::string& items, Sink&& sink) {
  const auto scenario = scratch() / "scenario.json";
  std::ofstream(scenario, std::ios::trunc) << R"({"turns":[[)" << items << "]]}";
  ::setenv("FAKE_AGY_SCENARIO", scenario.c_str(), 1);
  agy::AgyState state;
  state.model = "g1";
  agy::AgyBridge bridge({VX_SOURCE_DIR "/tests/stubs/fake-agy", {}, {}}, std::move(state));
  auto r = bridge.turn(R"({"model":"g1","messages":[{"role":"user","content":"hi"}]})",
                       std::chrono::seconds(300), sink);
  return r.has_value();
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

constexpr int kPieces = 200;
constexpr std::string_view kDone = R"({"result":{"status":"SUCCESS"}})";

// A stamped answer piece from the stand-in's write to the sink.
void BM_AgyTextDeltaToSink(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto sink = [&](std::string_view e) {
      const size_t at = e.find(R"("text":")");
      if (at == std::string_view::npos || e.find("text_delta") == std::string_view::npos) return;
      int64_t stamp = 0;
      std::from_chars(e.data() + at + 8, e.data() + e.size(), stamp);
      if (stamp > 0) ms.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
    };
    if (!turn(R"({"stamped":{"count":)" + std::to_string(kPieces) + R"(,"every":0.002}},)" +
                  std::string(kDone),
              sink))
      state.SkipWithError("the turn failed");
  }
  report(state, ms);
}
BENCHMARK(BM_AgyTextDeltaToSink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same stamped writes of the same interpreter read from a bare pipe.
void BM_PipeRoundTrip(benchmark::State& state) {
  std::vector<double> ms;
  const std::string command = "python3 -c 'import time,sys\nfor _ in range(" +
                              std::to_string(kPieces) +
                              "):\n sys.stdout.write(\"%d\\n\" % time.monotonic_ns()); "
                              "sys.stdout.flush(); time.sleep(0.002)'";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("no python3");
      return;
    }
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) {
      const int64_t stamp = std::strtoll(line, nullptr, 10);
      if (stamp > 0) ms.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
    }
    ::pclose(pipe);
  }
  report(state, ms);
}
BENCHMARK(BM_PipeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A subagent's note held behind a half-written line: from that text to the note.
void BM_AgyHeldBackThinking(benchmark::State& state) {
  std::vector<double> ms;
  const auto log = scratch() / "sub.jsonl";
  for (auto _ : state) {
    std::filesystem::remove(log);
    int64_t last_text = 0;
    auto sink = [&](std::string_view e) {
      if (e.find("text_delta") != std::string_view::npos)
        last_text = now_ns();
      else if (e.find("thinking_delta") != std::string_view::npos && last_text)
        ms.push_back(static_cast<double>(now_ns() - last_text) / 1e6);
    };
    if (!turn(R"({"subagent":{"uri":"file://)" + log.string() + R"("}},{"held":{"path":")" +
                  log.string() + R"(","count":100,"every":0.05}},)" + std::string(kDone),
              sink))
      state.SkipWithError("the turn failed");
  }
  report(state, ms);
}
BENCHMARK(BM_AgyHeldBackThinking)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Allocations of a whole turn: they should not grow with the number of answer lines.
void BM_AgyTurnAllocations(benchmark::State& state) {
  const std::string items =
      R"({"repeat":{"text":"a piece of the answer, with a quote \" and caf\u00e9","count":)" +
      std::to_string(state.range(0)) + "}}," + std::string(kDone);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    if (!turn(items, [](std::string_view e) { benchmark::DoNotOptimize(e.size()); }))
      state.SkipWithError("the turn failed");
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs/turn"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AgyTurnAllocations)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
