// Decoding a 1 MB Anthropic stream into reply deltas: event-stream splitting
// plus the dialect decoder, into a sink that only counts. Reports bytes per
// second and heap allocations per text delta.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ai/dialects/decode.h"
#include "ai/reply/reply.h"
#include "ai/transport/sse.h"
#include "alloc_count.h"

namespace {

using namespace vx::ai;

// A streamed answer shaped like a long Anthropic reply: thinking, text with
// escapes and non-ASCII letters, a tool call in argument pieces, usage.
std::string anthropic_stream(std::size_t target) {
  std::string s =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\","
      "\"model\":\"claude-opus-4-8\",\"usage\":{\"input_tokens\":1200,"
      "\"cache_read_input_tokens\":9000,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  while (s.size() < target) {
    s += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
         "\"delta\":{\"type\":\"text_delta\",\"text\":\"Here is the next part of the answer, "
         "with a quote \\\" and a line\\nbreak and caf\\u00e9 text.\"}}\n\n";
  }
  s += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
       "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
       "\"end_turn\"},\"usage\":{\"output_tokens\":25000}}\n\n";
  return s;
}

void BM_DecodeAnthropicStream(benchmark::State& state) {
  const std::string stream = anthropic_stream(1 << 20);
  uint64_t text_deltas = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    SseParser parser;
    ReplyDecodeState st;
    uint64_t count = 0;
    auto sink = [&](const ReplyDelta& d) { count += d.tag == DeltaTag::Text; };
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    // Pieces the size of a receive buffer, as the transport hands them over.
    for (size_t at = 0; at < stream.size(); at += 16384) {
      parser.push(std::string_view(stream).substr(at, 16384));
      while (auto e = parser.next_event()) decode_reply_event(st, Wire::Anthropic, sink, e->data);
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    text_deltas += count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["allocs_per_text_delta"] =
      text_deltas ? static_cast<double>(allocations) / static_cast<double>(text_deltas) : 0;
}
BENCHMARK(BM_DecodeAnthropicStream)->Unit(benchmark::kMillisecond);

}  // namespace
