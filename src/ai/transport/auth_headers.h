// The headers that carry an account's secret in each wire's dialect: the only
// place that knows which header a wire authenticates with.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ai/transport/http_message.h"
#include "ai/dialects/wire.h"

namespace vx::ai {

// What becomes of a header whose secret is empty.
enum class EmptySecret : uint8_t {
  // For a session's standing headers: the bearer header of the wires that
  // always authenticate (Responses, CheckerService, an Anthropic OAuth token)
  // stays, empty, for the token the session obtains later. A key header, and
  // the bearer header of ChatCompletions and Cursor (whose local servers may
  // take no key), are left out.
  KeepSlot,
  // For a one-off request: no "authorization" or "x-api-key" header goes out empty.
  Omit,
};

// In this order: Anthropic "authorization: Bearer" for an OAuth token, else
// "x-api-key", then "anthropic-version"; Gemini "x-goog-api-key" (also when
// empty); ChatCompletions, Responses, CheckerService and Cursor
// "authorization: Bearer"; Devin none (its secret travels in the request
// metadata). The caller adds its dialect's other headers around them.
[[nodiscard]] std::vector<HttpHeader> credential_headers(Wire wire, std::string_view secret,
                                                         bool is_oauth, EmptySecret empty);

}  // namespace vx::ai
