// The body of a streamed Anthropic Messages request, written in one pass into
// the session's JSON writer.
#pragma once

#include <string_view>

#include "ai/dialects/request.h"

namespace vx::ai {

// Appends the whole body; returns the writer's text.
std::string_view build_anthropic_request(json::JsonWriter& w, const RequestParams& p);
// One conversation message; `cache` marks its last block as a cache breakpoint.
void write_anthropic_messages(json::JsonWriter& w, const Message& m, std::string_view provider,
                              bool cache);
void write_anthropic_text_block(json::JsonWriter& w, std::string_view text, bool cache);
// Characters other than ASCII letters, digits, '-' and '_' become one '_'
// each; an empty id is "_".
void write_tool_id(json::JsonWriter& w, std::string_view id);

}  // namespace vx::ai
