// The hub of the reply decoders: one event text of a wire handed to its dialect's decoder.
// It sits above the decoders, which know only the delta records of ai/reply/reply.h.
#pragma once

#include <string_view>

#include "ai/dialects/wire.h"
#include "ai/reply/reply.h"

namespace vx::ai {

// Decodes one event text of the wire's dialect into deltas for the sink. A
// malformed event is dropped silently after the deltas already handed over.
void decode_reply_event(ReplyDecodeState& state, Wire wire, DeltaSink sink, std::string_view data);

// The state, wire and sink of one request bound into one callable over event texts.
class ReplyDecoder {
 public:
  ReplyDecoder(Wire wire, DeltaSink sink) : wire_(wire), sink_(sink) {}
  void operator()(std::string_view data) { decode_reply_event(state_, wire_, sink_, data); }
  ReplyDecodeState& state() { return state_; }

 private:
  Wire wire_;
  DeltaSink sink_;
  ReplyDecodeState state_;
};

}  // namespace vx::ai
