// One turn of the agent, from the person's prompt to its outcome: the turn
// opens, then each step asks the model for one answer, commits it to the
// history and runs its tool calls, until the model ends its turn, a ceiling is
// reached, the turn is cancelled or a request fails. Every front end runs
// turns through run_agent_turn; progress reaches it only through its sink.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/message.h"
#include "ai/money/limits.h"
#include "ai/money/usage.h"
#include "ai/reply/reply.h"
#include "core/agent_session.h"
#include "core/turn/event.h"
#include "core/turn/failure.h"
#include "core/turn/harness_texts.h"
#include "core/turn/outcome.h"

namespace vx::core {


// Runs on the caller's thread and holds the session for the whole turn; the
// sink is called synchronously. An empty prompt without attachments is a
// continuation turn: no message of its own is opened.
[[nodiscard]] TurnOutcome run_agent_turn(AgentSession& s, ai::ModelBackend& backend,
                                         std::string prompt,
                                         std::vector<ai::ContentItem> attachments,
                                         const TurnEventSink& sink);

// What the backend's last answer said of its rate limits, when it said
// anything; only the provider's HTTP API reports them.
std::optional<ai::RateLimitHeaders> backend_rate_limits(ai::ModelBackend& backend);

// The session's step limit for the `steps` setting: 0 and anything past the
// 32-bit range mean no limit. The loop itself takes a limit of 0 as no step
// at all: only the wrap-up request is made.
uint32_t step_limit_from_setting(uint64_t steps);

// Appends a text item to the last user message, or opens a user message when
// the last one is the model's (or there is none).
void push_user_note(AgentSession& s, std::string text);
// The text items of a message (answer text), joined without separators.
std::string message_text(const ai::Message& m);
// The ids of a message's tool calls, in order.
std::vector<std::string> tool_call_ids(const ai::Message& m);
// One error result per id with the given text.
std::vector<ai::ContentItem> interrupted_call_results(const std::vector<std::string>& ids,
                                                      std::string_view text);
// The last 20 lines of the text hold a question call written out as text.
bool ends_with_question_call(std::string_view text);

}  // namespace vx::core
