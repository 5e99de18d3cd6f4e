// Event-stream parsing speed: 100 MB of events pushed in random pieces, against
// a memchr scan for line feeds over the same bytes (the floor for any parser
// that must find every line end).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/transport/sse.h"

namespace {

constexpr size_t kTotal = 100u * 1000 * 1000;

struct Input {
  std::string bytes;
  std::vector<size_t> cuts;  // piece lengths, 1..32768, random
};

const Input& input() {
  static const Input in = [] {
    Input in;
    in.bytes.reserve(kTotal + 4096);
    std::mt19937_64 rng(7);
    std::string delta =
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
    while (in.bytes.size() < kTotal) {
      in.bytes += "event: content_block_delta\ndata: ";
      in.bytes += delta;
      size_t words = 1 + rng() % 40;
      for (size_t i = 0; i < words; ++i) in.bytes += "word ";
      in.bytes += "\"}}\n\n";
      if (rng() % 50 == 0) in.bytes += ": keep-alive\n\n";
    }
    for (size_t at = 0; at < in.bytes.size();) {
      size_t n = 1 + rng() % 32768;
      in.cuts.push_back(n);
      at += n;
    }
    return in;
  }();
  return in;
}

size_t memchr_pass(const std::string& b) {
  size_t lines = 0;
  const char* p = b.data();
  const char* end = p + b.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', size_t(end - p));
    if (!lf) break;
    ++lines;
    p = static_cast<const char*>(lf) + 1;
  }
  return lines;
}

size_t parse_pass(const Input& in) {
  vx::ai::SseParser parser;
  size_t events = 0, at = 0;
  for (size_t n : in.cuts) {
    parser.push(std::string_view(in.bytes).substr(at, n));
    at += n;
    while (auto ev = parser.next_event()) {
      benchmark::DoNotOptimize(ev->data.data());
      ++events;
    }
  }
  return events;
}

void BM_MemchrLines(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) benchmark::DoNotOptimize(memchr_pass(in.bytes));
  state.SetBytesProcessed(int64_t(state.iterations() * in.bytes.size()));
}
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond);

void BM_SseParseRandomPieces(benchmark::State& state) {
  const Input& in = input();
  // The same run's memchr time, for the ratio.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(memchr_pass(in.bytes));
  double memchr_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 3;
  double parse_total = 0;
  for (auto _ : state) {
    auto s = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parse_pass(in));
    parse_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * in.bytes.size()));
  state.counters["MB/s"] =
      double(in.bytes.size()) / 1e6 / (parse_total / double(state.iterations()));
  state.counters["x_memchr_time"] = (parse_total / double(state.iterations())) / memchr_s;
}
BENCHMARK(BM_SseParseRandomPieces)->Unit(benchmark::kMillisecond);

}  // namespace
