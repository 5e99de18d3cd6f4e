// Gemini streamed answers to reply deltas. Gemini has no block events: the
// decoder numbers, opens and closes blocks itself, keeps signed and search parts
// whole, counts web searches and sums the usage of continued segments.
#pragma once

#include <string_view>

#include "ai/reply/reply.h"

namespace vx::ai {

[[nodiscard]] json::JsonResult<void> decode_gemini_chunk(ReplyDecodeState& st, DeltaSink sink,
                                                         std::string_view text);
// A finish word to a stop reason.
StopReason gemini_finish_reason(std::string_view word);

}  // namespace vx::ai
