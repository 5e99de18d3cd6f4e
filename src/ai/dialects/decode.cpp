// The hub that picks the dialect decoder of a wire.
#include "ai/dialects/decode.h"

#include "ai/dialects/anthropic_stream.h"
#include "ai/dialects/connect_stream.h"
#include "ai/dialects/gemini_stream.h"
#include "ai/dialects/json_walk.h"
#include "ai/dialects/openai_stream.h"

namespace vx::ai {

void decode_reply_event(ReplyDecodeState& state, Wire wire, DeltaSink sink, std::string_view data) {
  // JSON errors end the event silently: the deltas already handed over stay.
  switch (wire) {
    case Wire::Anthropic:
      if (auto r = decode_anthropic_event(data); r && *r) sink(**r);
      return;
    case Wire::ChatCompletions:
      if (starts_as_object(data)) (void)decode_chat_chunk(state, sink, data);
      return;
    case Wire::Responses:
      if (starts_as_object(data)) (void)decode_responses_event(state, sink, data);
      return;
    case Wire::Gemini:
      if (starts_as_object(data)) (void)decode_gemini_chunk(state, sink, data);
      return;
    case Wire::Devin:
      decode_connect_piece(state, sink, data);
      return;
    case Wire::CheckerService:
    case Wire::Cursor:
      return;
  }
}

}  // namespace vx::ai
