// A 10 MB bracketed paste delivered in 4 KiB chunks, as the reader thread hands
// it over, decoded after every chunk; against one memmem for the end marker
// over the same bytes (the floor for finding it). The goal is at most twice
// the memmem: the decoder must not scan the paste again on every chunk.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "tui/term/input.h"

namespace {

constexpr std::size_t kPaste = 10u * 1000 * 1000;
constexpr std::size_t kChunk = 4096;

const std::string& stream() {
  static const std::string s = [] {
    std::string s = "\x1b[200~";
    std::string line = "    let value = compute(alpha, beta); // a pasted line of code\n";
    while (s.size() < kPaste) s += line;
    s += "\x1b[201~";
    return s;
  }();
  return s;
}

// The buffer lives as long as the session, as the interface keeps it: its
// memory is faulted in by the first big paste, not by every one. (On a
// virtual machine a fresh 10 MB costs far more in page faults than any scan.)
void BM_PasteInChunks(benchmark::State& state) {
  const std::string& s = stream();
  vx::tui::InputBuffer buffer;
  for (auto _ : state) {
    std::size_t pasted = 0;
    for (std::size_t at = 0; at < s.size(); at += kChunk) {
      vx::tui::consume_input(buffer, std::string_view(s).substr(at, kChunk));
      while (auto e = vx::tui::decode_terminal_input(buffer))
        if (auto* p = std::get_if<vx::tui::PasteEvent>(&*e)) pasted += p->text.size();
    }
    if (pasted == 0) state.SkipWithError("no paste decoded");
    benchmark::DoNotOptimize(pasted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_PasteInChunks)->Unit(benchmark::kMillisecond);

void BM_OneMemmem(benchmark::State& state) {
  const std::string& s = stream();
  for (auto _ : state) {
    const void* hit = ::memmem(s.data() + 6, s.size() - 6, "\x1b[201~", 6);
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_OneMemmem)->Unit(benchmark::kMillisecond);

}  // namespace
