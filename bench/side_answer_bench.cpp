// The side question's answer text on its way to the screen: pieces arrive at
// stream rates from one every 100 µs to one every 20 ms over 2 s of the
// thread's clock, and the sink lets them through at most every 40 ms.
// Reports `forwards_per_second` (goal: at most 25 at any rate) and checks that
// no text is lost (`lost_bytes`, goal 0). The time per piece is the
// benchmark's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "tui/side/question.h"

namespace {

using namespace vx::tui;

void BM_SideAnswerForwards(benchmark::State& state) {
  const auto gap = std::chrono::microseconds(state.range(0));
  const auto span = std::chrono::seconds(2);
  double forwards = 0, lost = 0, runs = 0;
  for (auto _ : state) {
    auto ui = std::make_shared<UiSender>();
    SideSink sink{ui, 1, {}, vx::platform::MonoTime{}, true};
    vx::platform::MonoTime now{};
    std::size_t sent_bytes = 0;
    for (auto t = std::chrono::microseconds(0); t < span; t += gap) {
      now = vx::platform::MonoTime{} + t;
      side_sink_text(sink, "word ", now);
      sent_bytes += 5;
    }
    side_sink_flush(sink);
    std::size_t events = 0, bytes = 0;
    while (auto e = ui->try_recv()) {
      ++events;
      bytes += std::get<SideAnswer>(*e).text.size();
    }
    // The last flush is the remainder at the end, not a forward of the stream.
    forwards += static_cast<double>(events > 0 ? events - 1 : 0) / 2.0;
    lost += static_cast<double>(sent_bytes - bytes);
    runs += 1;
  }
  state.counters["forwards_per_second"] = forwards / runs;
  state.counters["lost_bytes"] = lost / runs;
}
BENCHMARK(BM_SideAnswerForwards)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
