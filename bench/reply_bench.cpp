// A streamed reply end to end on one core: 100 MB of event-stream text through
// the event-stream parser, the dialect decoder and the turn's reply collector
// (with its notices), reporting bytes per second and heap allocations per
// event; and the body of a request over an 8 MB history, built again and again
// into one writer, reporting the buffer's reallocations after the first build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ai/dialects/decode.h"
#include "ai/reply/assembler.h"
#include "ai/reply/reply.h"
#include "ai/reply/reply_reader.h"
#include "ai/transport/sse.h"
#include "alloc_count.h"
#include "core/turn/request/request_build.h"

namespace {

using namespace vx;

std::string event(std::string_view data) {
  return "event: x\ndata: " + std::string(data) + "\n\n";
}

// One long Anthropic answer: thinking, text with escapes and non-ASCII letters,
// a tool call in argument pieces.
std::string stream_of(size_t target, uint64_t& events) {
  std::string s = event(
      R"({"type":"message_start","message":{"model":"claude-opus-4-8","usage":{"input_tokens":1200}}})");
  s += event(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})");
  s += event(
      R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})");
  s += event(
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"read","input":{}}})");
  events = 4;
  const std::string thinking = event(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Weighing the next step of the plan."}})");
  const std::string text = event(
      R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Here is the next part, with a quote \" and a line\nbreak and caf\u00e9 text."}})");
  const std::string args = event(
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"src/a.cpp\", "}})");
  for (size_t i = 0; s.size() < target; ++i) {
    s += i % 8 == 0 ? thinking : i % 8 == 1 ? args : text;
    ++events;
  }
  s += event(
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":25000}})");
  return s + event(R"({"type":"message_stop"})");
}

void BM_ReadReplyStream(benchmark::State& state) {
  uint64_t events = 0;
  const std::string stream = stream_of(100u << 20, events);
  uint64_t allocations = 0;
  uint64_t shown = 0;
  for (auto _ : state) {
    ai::SseParser parser;
    ai::ReplyDecodeState st;
    ai::ReplyAssembler assembler;
    // The collected texts grow to the answer's size: reserved as a turn that
    // streams many replies would hold them.
    for (uint32_t i = 0; i < 3; ++i)
      assembler.find_or_add(i, ai::BlockKind::Text).text.reserve(120u << 20);
    auto notices = [&](const ai::ReplyNotice& n) { shown += n.text.size(); };
    auto deltas = [&](const ai::ReplyDelta& d) { ai::collect_turn_answer(assembler, notices, d); };
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (size_t at = 0; at < stream.size(); at += 16384) {
      parser.push(std::string_view(stream).substr(at, 16384));
      while (auto e = parser.next_event())
        ai::decode_reply_event(st, ai::Wire::Anthropic, deltas, e->data);
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(assembler.stop);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["allocs_per_event"] =
      static_cast<double>(allocations) / static_cast<double>(events * state.iterations());
  benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_ReadReplyStream)->Unit(benchmark::kMillisecond)->Iterations(3);

// A history of about 8 MB: turns of text, tool calls and long tool results.
core::AgentSession long_session() {
  core::AgentSession s;
  s.choice.account = "anthropic";
  s.choice.model = "claude-opus-4-8";
  s.conversation.system = "You are a coding agent.";
  const std::string result(16000, 'r');
  for (size_t i = 0; i < 500; ++i) {
    s.conversation.history.push_back(
        {ai::Role::User, {ai::ContentItem::make_text("Please look at file " + std::to_string(i))}});
    s.conversation.history.push_back(
        {ai::Role::Assistant,
         {ai::ContentItem::make_text("Reading it."),
          ai::ContentItem::make_tool_use("call_" + std::to_string(i), "read",
                                         R"({"path":"src/a.cpp"})")}});
    s.conversation.history.push_back(
        {ai::Role::User,
         {ai::ContentItem::make_tool_result("call_" + std::to_string(i), result, false)}});
  }
  return s;
}

void BM_BuildHistoryBody(benchmark::State& state) {
  core::AgentSession s = long_session();
  // Warm-up: the buffer grows once; every later body reuses the spent one's room.
  std::string spent = core::build_model_request(s, ai::Wire::Anthropic, nullptr);
  size_t body = spent.size();
  uint64_t reallocations = 0;
  for (auto _ : state) {
    const char* data = spent.data();
    size_t capacity = spent.capacity();
    spent = core::build_model_request(s, ai::Wire::Anthropic, nullptr, std::move(spent));
    reallocations += spent.data() != data || spent.capacity() != capacity;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body));
  state.counters["body_mb"] = static_cast<double>(body) / (1 << 20);
  state.counters["buffer_reallocations"] = static_cast<double>(reallocations);
}
BENCHMARK(BM_BuildHistoryBody)->Unit(benchmark::kMillisecond);

}  // namespace
