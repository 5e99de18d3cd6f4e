// Credential headers per wire.
#include "ai/transport/auth_headers.h"

#include <string>

namespace vx::ai {

std::vector<HttpHeader> credential_headers(Wire wire, std::string_view secret, bool is_oauth,
                                           EmptySecret empty) {
  std::vector<HttpHeader> h;
  auto bearer = [&](bool slot) {
    if (!secret.empty() || (slot && empty == EmptySecret::KeepSlot))
      h.push_back({"authorization", "Bearer " + std::string(secret)});
  };
  switch (wire) {
    case Wire::Anthropic:
      if (is_oauth)
        bearer(true);
      else if (!secret.empty())
        h.push_back({"x-api-key", std::string(secret)});
      h.push_back({"anthropic-version", "2023-06-01"});
      break;
    case Wire::Gemini:
      h.push_back({"x-goog-api-key", std::string(secret)});
      break;
    case Wire::Responses:
    case Wire::CheckerService:
      bearer(true);
      break;
    case Wire::ChatCompletions:
    case Wire::Cursor:
      bearer(false);
      break;
    case Wire::Devin:
      break;
  }
  return h;
}

}  // namespace vx::ai
