// One model request of a turn from start to end: checked, built for the
// backend's wire, sent, its streamed answer read into a reply while answer
// text reaches the person, and turned into one result. It never retries; the
// only repetition is the continuation of an answer the provider cut and
// offered to continue.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "ai/message.h"
#include "ai/reply/reply.h"
#include "ai/money/usage.h"
#include "core/agent_session.h"
#include "core/turn/event.h"
#include "core/turn/failure.h"

namespace vx::core {

struct ModelReply {
  std::optional<uint64_t> cost;  // 10^-12 dollars
  ai::Usage usage;
  std::vector<ai::ContentItem> items;
  std::vector<std::string> follow_ups;
  ai::StopReason stop = ai::StopReason::None;
  std::optional<std::pair<std::string, std::string>> stream_error;  // type, message
  std::string model;
};

using RequestResult = std::expected<ModelReply, TurnFailure>;

// Where the request tells what may be shown; `answer_text_shown` is set as
// soon as answer text passed to the sink.
struct NoticeTarget {
  const TurnEventSink* sink = nullptr;
  bool answer_text_shown = false;
};

inline constexpr std::string_view kNotTurnModel =
    "this model answers by picking from options rather than with text: it cannot lead a turn — "
    "appoint it the checker (`/permissions checker`)";

// The longest silence of the provider while its answer streams.
inline constexpr std::chrono::seconds kAnswerSilenceLimit{300};

[[nodiscard]] RequestResult send_model_request(AgentSession& s, ai::ModelBackend& backend,
                                               ai::Wire wire, NoticeTarget& target);

// The "anthropic-beta" value of a request: the context-management beta, with
// the mid-conversation output beta and the fast-mode beta as named.
std::string_view anthropic_beta_value(bool fast, bool mid_conversation);

// After a cancelled reply: each provider-side call whose result did not come
// (a "server_tool_use" no result answers, a "web_search_call" not "completed",
// a "toolCall" no "toolResponse" answers) becomes the text "[Server search
// interrupted]", a line feed and the item's text.
void interrupt_unanswered_server_items(std::vector<ai::ContentItem>& items);

// True when the last 4096 bytes of the text repeat with a period of 1 to 64 bytes.
bool is_looping_text(std::string_view text);

}  // namespace vx::core
