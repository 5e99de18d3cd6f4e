// The hub that picks the dialect decoder of a wire.
#include "ai/dialects/decode.h"

#include "ai/dialects/anthropic_stream.h"
#include "ai/dialects/connect_stream.h"
#include "ai/dialects/gemini_stream.h"
#include "ai/dialects/json_walk.h"
#include "ai/dialects/openai_stream.h"
#include "ai/transport/sse.h"

namespace vx::ai {

void decode_reply_event(ReplyDecodeState& state, Wire wire, DeltaSink sink, std::string_view data) {
  // JSON errors end the event silently: the deltas already handed over stay.
  // The first event that could not be read is kept, to say what came should
  // the answer then stop short of its end; a line that was no event at all
  // is never read as one.
  constexpr size_t kUnreadKept = 120;
  if (data.starts_with(kStrayLineMark)) {
    if (!state.unread) state.unread.emplace(data.substr(1, kUnreadKept));
    return;
  }
  bool read = true;
  switch (wire) {
    case Wire::Anthropic: {
      auto r = decode_anthropic_event(data);
      read = starts_as_object(data) && r.has_value();
      if (r && *r) sink(**r);
      break;
    }
    case Wire::ChatCompletions:
      read = starts_as_object(data) && decode_chat_chunk(state, sink, data).has_value();
      break;
    case Wire::Responses:
      read = starts_as_object(data) && decode_responses_event(state, sink, data).has_value();
      break;
    case Wire::Gemini:
      read = starts_as_object(data) && decode_gemini_chunk(state, sink, data).has_value();
      break;
    case Wire::Devin:
      decode_connect_piece(state, sink, data);
      return;
    case Wire::CheckerService:
    case Wire::Cursor:
      return;
  }
  if (read) {
    ++state.events_read;
  } else if (!state.unread) {
    state.unread.emplace(data.substr(0, kUnreadKept));
  }
}

}  // namespace vx::ai
