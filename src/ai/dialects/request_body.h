// One request body in the dialect of any wire: the only switch over the wires
// that builds a body, used by every caller that sends a model a request.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ai/dialects/request.h"
#include "ai/dialects/wire.h"
#include "ai/transport/body.h"

namespace vx::ai {

struct DevinConversation;

// Why no body was built.
enum class BodyError : uint8_t {
  ChoiceWire,      // the wire answers with a choice, not with text (CheckerService, Cursor)
  NoConversation,  // the Devin wire, and the caller keeps no conversation for it
};

// Whether the wire's model answers a request with text (every wire but
// CheckerService and Cursor).
constexpr bool answers_with_text(Wire w) {
  return w != Wire::CheckerService && w != Wire::Cursor;
}

// The body of the request in the wire's dialect, owned by the caller. It is
// written into `buffer` when that holds more room than a fresh writer reserves
// (emptied first; past 1 MiB its room is given back), so a caller may hand a
// spent body in to be reused.
//
// The Devin body names the conversation `devin`: one without ids gets two fresh
// ones first, so a caller that passes a new conversation each time sends each
// request as a conversation of its own, and one that keeps it sends them all
// as one. A null `devin` is the caller's statement that it does not speak the
// Devin wire: the answer is NoConversation.
[[nodiscard]] std::expected<std::string, BodyError> build_request_body(Wire wire,
                                                                       const RequestParams& p,
                                                                       DevinConversation* devin,
                                                                       std::string buffer = {});

// A message item's text at least this long goes into a body built in pieces
// as a splice: a copy of the body's size in fresh memory costs more than
// escaping the text again as it is sent.
inline constexpr size_t kSpliceTextFrom = 256 * 1024;

// The same body, built for a sender that escapes long texts as it sends them:
// each message item's text of kSpliceTextFrom bytes or more is held as a
// splice (the Devin body has none). Its bytes as sent are those of
// build_request_body. `buffer` as there, for the literal bytes.
[[nodiscard]] std::expected<SplicedBody, BodyError> build_request_pieces(Wire wire,
                                                                         const RequestParams& p,
                                                                         DevinConversation* devin,
                                                                         std::string buffer = {});

}  // namespace vx::ai
