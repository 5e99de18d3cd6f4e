// The two OpenAI-style streams to reply deltas: Chat Completions chunks and
// Responses events, each keeping its part of the per-reply decoding state.
#pragma once

#include <string_view>

#include "ai/reply/reply.h"

namespace vx::ai {

// One chunk; a JSON error ends the chunk after the deltas already sent.
[[nodiscard]] json::JsonResult<void> decode_chat_chunk(ReplyDecodeState& st, DeltaSink sink,
                                                       std::string_view text);
// One event of the Responses stream.
[[nodiscard]] json::JsonResult<void> decode_responses_event(ReplyDecodeState& st, DeltaSink sink,
                                                            std::string_view text);

// What a Responses "response" object says at the end of a reply.
struct ResponsesResponse {
  Usage usage;
  bool incomplete = false;
};
[[nodiscard]] json::JsonResult<ResponsesResponse> decode_responses_response(std::string_view raw);

}  // namespace vx::ai
