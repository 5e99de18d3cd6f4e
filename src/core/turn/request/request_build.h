// Gathers one model request from the session's state and writes its body in
// the wire's dialect: the system text refreshed, the web tools chosen, old
// tool results cleared from a long history, the effort fitted to the model and
// its changes kept for newer Claude models, the output limit worked out and
// what the catalogue learned about the model applied. Never fails.
#pragma once

#include <string>
#include <string_view>

#include "ai/dialects/wire.h"
#include "ai/transport/body.h"
#include "core/agent_session.h"

namespace vx::ai {
struct DevinConversation;
}  // namespace vx::ai

namespace vx::core {

// The text that replaces a cleared tool result (96 bytes).
inline constexpr std::string_view kClearedToolResult =
    "[an old tool result, cleared from the context to save tokens: run the tool again if you "
    "need it]";

// Updates the session and returns the body, which the caller owns; empty on
// the wires that answer with a choice (CheckerService, Cursor). A Devin body
// names `devin`, the conversation its caller keeps between requests (null: the
// Devin wire is not spoken and the body is empty). `buffer` is a spent body
// whose room the new one may reuse (ai/dialects/request_body.h).
std::string build_model_request(AgentSession& s, ai::Wire wire, ai::DevinConversation* devin,
                                std::string buffer = {});
// The same body for a sender that escapes the long texts of the conversation
// as it sends them (ai/dialects/request_body.h: build_request_pieces).
ai::SplicedBody build_model_request_pieces(AgentSession& s, ai::Wire wire,
                                           ai::DevinConversation* devin);

// Puts "web_fetch" and "web_search" into the built-in tools as the session offers them.
void web_tool_specs(AgentSession& s, ai::Wire wire);
// The provider searches the web itself instead of the "web_search" tool.
bool use_provider_web_search(const AgentSession& s, ai::Wire wire);
// Clears old tool results past the session's threshold (non-Anthropic accounts).
void clear_old_tool_results(AgentSession& s, ai::Wire wire);
// The effort fitted to the model: listed, xhigh for high, the highest below,
// the lowest, or off for an empty set.
ai::EffortLevel fitted_effort(const AgentSession& s);

}  // namespace vx::core
