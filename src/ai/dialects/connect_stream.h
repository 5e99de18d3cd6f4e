// The Devin wire's answer: Connect envelopes of protobuf messages closed by a
// JSON end-of-stream message, read from body pieces cut anywhere, into the
// same reply deltas as the event-stream dialects.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/reply/reply.h"

namespace vx::ai {

// Envelopes announcing more than this are dropped with everything buffered.
inline constexpr uint32_t kConnectFrameLimit = 16u * 1024 * 1024;

// Buffers the piece and reads every whole envelope in it.
void decode_connect_piece(ReplyDecodeState& state, DeltaSink sink, std::string_view piece);

}  // namespace vx::ai
