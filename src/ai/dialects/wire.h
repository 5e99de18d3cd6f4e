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

}  // namespace vx::ai
