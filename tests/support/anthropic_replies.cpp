// Builds the event-stream lines of scripted Anthropic replies.
#include "support/anthropic_replies.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/transport/session.h"
#include "support/http_session.h"

namespace vx::test {

namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string event(std::string_view json) {
  return fmt::format("data: {}\n\n", json);
}

}  // namespace

std::string anthropic_reply(const std::vector<ReplyBlock>& blocks, std::string_view stop) {
  std::string s = event(
      R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}})");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ReplyBlock& b = blocks[i];
    if (b.tool.empty()) {
      s += event(fmt::format(
          R"({{"type":"content_block_start","index":{},"content_block":{{"type":"text","text":""}}}})",
          i));
      s += event(fmt::format(
          R"({{"type":"content_block_delta","index":{},"delta":{{"type":"text_delta","text":{}}}}})",
          i, json_text(b.text)));
    } else {
      s += event(fmt::format(
          R"({{"type":"content_block_start","index":{},"content_block":{{"type":"tool_use","id":{},"name":{},"input":{{}}}}}})",
          i, json_text(b.id), json_text(b.tool)));
      s += event(fmt::format(
          R"({{"type":"content_block_delta","index":{},"delta":{{"type":"input_json_delta","partial_json":{}}}}})",
          i, json_text(b.text)));
    }
    s += event(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i));
  }
  s += event(fmt::format(
      R"({{"type":"message_delta","delta":{{"stop_reason":{}}},"usage":{{"output_tokens":5}}}})",
      json_text(stop)));
  s += event(R"({"type":"message_stop"})");
  return s;
}

std::string anthropic_calls(const std::vector<ReplyBlock>& calls) {
  return anthropic_reply(calls, "tool_use");
}

LoopbackTurn::LoopbackTurn() {
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  EXPECT_TRUE(session.has_value());
  if (session)
    backend = std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  s.services.clock_for_tests = &clock;
  s.services.cancel = platform::CancelFlag();
}

void LoopbackTurn::push(std::string events_text) {
  server.push(event_stream_answer(events_text));
}

core::TurnOutcome LoopbackTurn::run(std::string prompt) {
  return core::run_agent_turn(s, *backend, std::move(prompt), {},
                              [this](const core::TurnEvent& e) { events.push_back(e); });
}

}  // namespace vx::test
