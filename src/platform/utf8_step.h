// One step of a UTF-8 check, for scanners that check the text and do their
// own work on it in the same pass (the JSON writer's lossy escaping).
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::platform {

// Bytes of the well-formed sequence at s[i] (1 for ASCII), 0 when it is
// ill-formed or cut short by the end of `s`.
[[nodiscard]] std::size_t utf8_sequence_at(std::string_view s, std::size_t i);

}  // namespace vx::platform
