// The request dialect an account speaks; one byte, stored in tables and settings.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::ai {

enum class Wire : uint8_t {
  Anthropic = 0,
  ChatCompletions = 1,
  Gemini = 2,
  Responses = 3,
  CheckerService = 4,
  Devin = 5,
  Cursor = 6,
};

constexpr std::string_view wire_name(Wire w) {
  switch (w) {
    case Wire::Anthropic: return "anthropic";
    case Wire::ChatCompletions: return "chat-completions";
    case Wire::Gemini: return "gemini";
    case Wire::Responses: return "responses";
    case Wire::CheckerService: return "checker-service";
    case Wire::Devin: return "devin";
    case Wire::Cursor: return "cursor";
  }
  return "unknown";
}

}  // namespace vx::ai
