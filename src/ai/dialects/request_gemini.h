// The body of a streamed Gemini generate-content request.
#pragma once

#include <span>
#include <string_view>

#include "ai/dialects/request.h"

namespace vx::ai {

std::string_view build_gemini_request(json::JsonWriter& w, const RequestParams& p);
// The contents of one message (none, one or two); the whole conversation is
// searched for the names of answered function calls.
void write_gemini_contents(json::JsonWriter& w, const Message& m, std::span<const Message> all,
                           std::string_view provider);
// A model whose base name begins with gemini-4-argon.
bool is_gemini_argon(std::string_view model);

}  // namespace vx::ai
