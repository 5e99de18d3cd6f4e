// The tail a continued or rewound session hands the interface, over
// histories of 1,000 to 100,000 messages: finding where it starts and copying
// it. The walk stops at 128 messages or 256 KiB from the end, so the time
// stays flat however long the conversation (goal: the 100k figure within
// twice the 1k one).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/session/transcript_tail.h"

namespace {

std::vector<vx::ai::Message> history_of(int64_t n) {
  std::vector<vx::ai::Message> h;
  h.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    vx::ai::Message m;
    m.role = i % 2 == 0 ? vx::ai::Role::User : vx::ai::Role::Assistant;
    m.items.push_back(vx::ai::ContentItem::make_text(std::string(200, 'x')));
    if (i % 2 == 1)
      m.items.push_back(vx::ai::ContentItem::make_tool_use("t", "bash", R"({"command":"ls"})"));
    h.push_back(std::move(m));
  }
  return h;
}

void BM_TranscriptTail(benchmark::State& state) {
  const std::vector<vx::ai::Message> h = history_of(state.range(0));
  for (auto _ : state) {
    const size_t start = vx::core::session::transcript_tail_start(h);
    std::vector<vx::ai::Message> tail = vx::core::session::clone_transcript_tail(h, start);
    benchmark::DoNotOptimize(tail.data());
  }
  state.counters["tail"] =
      static_cast<double>(h.size() - vx::core::session::transcript_tail_start(h));
}
BENCHMARK(BM_TranscriptTail)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
