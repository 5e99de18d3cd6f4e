// UTF-8 cut points for the texts this library shortens.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::ai {

// The largest cut <= limit that does not split a character of the text.
size_t utf8_floor(std::string_view text, size_t limit);

}  // namespace vx::ai
