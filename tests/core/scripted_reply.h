// Streamed Anthropic replies for scripted providers in the turn tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::core::test_replies {

inline std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

// One content block of a scripted reply.
struct Block {
  std::string text;  // a text block, or the argument JSON of a tool call
  std::string tool;  // a tool call when not empty
  std::string id;
};

inline std::string reply(const std::vector<Block>& blocks, std::string_view stop = "end_turn",
                         bool finished = true) {
  std::string s = sse(
      R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}})");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const std::string idx = std::to_string(i);
    if (b.tool.empty()) {
      s += sse(R"({"type":"content_block_start","index":)" + idx +
               R"(,"content_block":{"type":"text","text":""}})");
      s += sse(R"({"type":"content_block_delta","index":)" + idx +
               R"(,"delta":{"type":"text_delta","text":")" + b.text + "\"}}");
    } else {
      s += sse(R"({"type":"content_block_start","index":)" + idx +
               R"(,"content_block":{"type":"tool_use","id":")" + b.id + R"(","name":")" + b.tool +
               R"(","input":{}}})");
      std::string escaped;
      for (char c : b.text) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
      }
      s += sse(R"({"type":"content_block_delta","index":)" + idx +
               R"(,"delta":{"type":"input_json_delta","partial_json":")" + escaped + "\"}}");
    }
    s += sse(R"({"type":"content_block_stop","index":)" + idx + "}");
  }
  if (!finished) return s;
  s += sse(R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(stop) +
           R"("},"usage":{"output_tokens":5}})");
  s += sse(R"({"type":"message_stop"})");
  return s;
}

inline std::string text_reply(std::string_view text, std::string_view stop = "end_turn") {
  return reply({{std::string(text), "", ""}}, stop);
}

}  // namespace vx::core::test_replies
