// The JSON form of a turn event, one object per event, shared by the JSON-lines
// printer and the JSON-RPC progress notifications.
#pragma once

#include "core/session/signature.h"
#include "core/turn/event.h"
#include "json/jsonw.h"

namespace vx::core {

// Writes `{"type":...}` for the kinds that have a client form; writes nothing
// for the others (turn start, wait, peer, log record and the fold kinds).
// Returns whether it wrote an object. A todo event carries the list's items
// as a JSON array in its text.
bool encode_event(json::JsonWriter& w, const TurnEvent& e);

// `{"type":"signature",` and the signature's fields, `}`.
void encode_signature_event(json::JsonWriter& w, const session::Signature& s);

// The `args` member of a tool event: the arguments re-serialised on one line
// when they are one JSON object, else as a string.
void write_args_member(json::JsonWriter& w, std::string_view args);

// The "usage" member: input, output and cache counts, web-search requests and
// cost when there are any, and "cost_partial" when the cost is not all known.
void encode_usage(json::JsonWriter& w, const ai::Usage& u);
// The same object without its key.
void encode_usage_object(json::JsonWriter& w, const ai::Usage& u);

// `{"type":"attachment",...}` for an image or document item of the history;
// false (nothing written) for any other item.
bool encode_attachment_event(json::JsonWriter& w, const ai::ContentItem& item);

// The reverse of the stop words of "step_end" lines, as a child's lines are read:
// empty is none, "blocked" and "cancelled" are themselves, the rest go through
// the providers' stop words (unknown ones are other).
ai::StopReason stop_reason_from_word(std::string_view word);

}  // namespace vx::core
