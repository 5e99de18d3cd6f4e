// One JSON value rewritten on a single line: blanks between tokens dropped and raw control
// bytes inside strings escaped, so that a value a model sent with line feeds can be embedded
// in a one-object-per-line stream without breaking it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// The compact form of `text` when it is exactly one JSON object (blanks around it allowed);
// none otherwise. Never holds a line feed or carriage return byte.
[[nodiscard]] std::optional<std::string> compact_json_object(std::string_view text);

// The same for any one JSON value.
[[nodiscard]] std::optional<std::string> compact_json_value(std::string_view text);

}  // namespace vx::core
