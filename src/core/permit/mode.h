// The permission mode of a session and its words in settings and commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::core {

enum class PermissionMode : uint8_t { Ask = 0, Auto = 1, Yolo = 2 };

// "ask", "auto", "yolo".
[[nodiscard]] std::string_view permission_mode_word(PermissionMode mode);

// Blanks trimmed at both ends, then an exact, case-sensitive match; nothing for
// any other text.
[[nodiscard]] std::optional<PermissionMode> parse_permission_mode(std::string_view text);

}  // namespace vx::core
