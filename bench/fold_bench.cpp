// Measuring and folding plain text: `styled_width` and a whole fold by `fit_width` over
// 100 MB of ASCII, each against one `memchr` over the same bytes. Reports `ratio`: memchr's
// time over the function's (goal: at least 0.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "tui/term/fold.h"

namespace {

using vx::tui::fit_width;
using vx::tui::styled_width;

const std::string& corpus() {
  static const std::string text = [] {
    std::string s;
    s.reserve(100u << 20);
    const char* words[] = {"the", "painter", "folds",  "a",           "transcript",
                           "of",  "plain",   "words,", "ninety-nine", "columns"};
    for (std::size_t i = 0; s.size() < (100u << 20); ++i) {
      s += words[i % 10];
      s += ' ';
    }
    s.resize(100u << 20);
    return s;
  }();
  return text;
}

template <typename Fn>
double best_seconds(Fn&& fn, int runs = 5) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double memchr_seconds() {
  static const double s = best_seconds([] {
    const std::string& t = corpus();
    benchmark::DoNotOptimize(std::memchr(t.data(), '\x01', t.size()));
  });
  return s;
}

template <typename Fn>
void run_against_memchr(benchmark::State& state, Fn&& fn) {
  const std::string& text = corpus();
  double spent = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fn(text);
    spent = std::min(spent,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = memchr_seconds() / spent;
}

void BM_StyledWidth(benchmark::State& state) {
  run_against_memchr(state,
                     [](const std::string& t) { benchmark::DoNotOptimize(styled_width(t)); });
}
BENCHMARK(BM_StyledWidth)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FitWidthFold(benchmark::State& state) {
  run_against_memchr(state, [](const std::string& t) {
    std::size_t rows = 0;
    for (std::size_t start = 0; start < t.size();) {
      const vx::tui::FitResult fit = fit_width(t, start, 200);
      ++rows;
      if (fit.next_start <= start) break;
      start = fit.next_start;
    }
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_FitWidthFold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
