// Gathers one model request from the session's state and writes its body in
// the wire's dialect: the system text refreshed, the web tools chosen, old
// tool results cleared from a long history, the effort fitted to the model and
// its changes kept for newer Claude models, the output limit worked out and
// what the catalogue learned about the model applied. Never fails.
#pragma once

#include <string_view>

#include "ai/wire.h"
#include "core/agent_session.h"

namespace vx::core {

// The text that replaces a cleared tool result (96 bytes).
inline constexpr std::string_view kClearedToolResult =
    "[an old tool result, cleared from the context to save tokens: run the tool again if you "
    "need it]";

// Writes the body into the session's body writer (Devin: into its protobuf
// body) and updates the session; CheckerService and Cursor leave it empty.
void build_model_request(AgentSession& s, ai::Wire wire);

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
