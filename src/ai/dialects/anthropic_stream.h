// Events of the Anthropic Messages stream (and of the outside programs that
// speak it) to reply deltas: at most one delta per event, no state between events.
#pragma once

#include <optional>
#include <string_view>

#include "ai/reply/reply.h"

namespace vx::ai {

// One delta, nothing (pings, stops, unknown types, missing items), or a JSON error.
[[nodiscard]] json::JsonResult<std::optional<ReplyDelta>> decode_anthropic_event(
    std::string_view text);

// A citation object's "type" is "web_search_result_location".
[[nodiscard]] json::JsonResult<bool> is_web_search_citation(json::JsonCursor& c);

}  // namespace vx::ai
