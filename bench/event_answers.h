// Streamed answers for the benchmarks: an Anthropic answer of the given size
// made of many small text events, as a long reply arrives.
#pragma once

#include <string>
#include <string_view>

namespace vx::bench {

inline std::string answer_event(std::string_view data) {
  return "event: x\ndata: " + std::string(data) + "\n\n";
}

// About `target` bytes: a start, text deltas of `piece`, a stop.
inline std::string small_events_answer(size_t target, std::string_view piece) {
  std::string s = answer_event(
      R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":1200}}})");
  s += answer_event(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  const std::string delta = answer_event(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
      std::string(piece) + R"("}})");
  s.reserve(target + 4096);
  while (s.size() < target) s += delta;
  s += answer_event(R"({"type":"content_block_stop","index":0})");
  s += answer_event(
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})");
  return s + answer_event(R"({"type":"message_stop"})");
}

}  // namespace vx::bench
