// Scripted Anthropic message streams for tests that drive whole turns
// through a loopback provider: text blocks and tool calls in order, and a
// session wired to such a provider.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "core/turn/agent.h"
#include "platform/clock.h"
#include "support/http_server.h"

namespace vx::test {

// A text block, or a tool call when `tool` is set (then `text` is the call's
// argument JSON and `id` its id).
struct ReplyBlock {
  std::string text;
  std::string tool;
  std::string id;
};

// The event-stream text of one reply with the given stop reason.
std::string anthropic_reply(const std::vector<ReplyBlock>& blocks,
                            std::string_view stop = "end_turn");

// A reply of tool calls only (stop "tool_use").
std::string anthropic_calls(const std::vector<ReplyBlock>& calls);

// A session whose model is the scripted server on 127.0.0.1, speaking the
// Anthropic API; every event of a turn is kept.
struct LoopbackTurn {
  ScriptedHttpServer server;
  std::unique_ptr<ai::BackendRecord> backend;
  core::AgentSession s;
  platform::FakeClock clock;
  std::vector<core::TurnEvent> events;

  LoopbackTurn();
  // Scripts the next answer as this event-stream text.
  void push(std::string events_text);
  core::TurnOutcome run(std::string prompt = "go");
};

}  // namespace vx::test
