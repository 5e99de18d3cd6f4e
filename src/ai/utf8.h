// Small UTF-8 checks shared by the readers and builders of this library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::ai {

bool is_valid_utf8(std::string_view bytes);
// The largest cut <= limit that does not split a character of a valid text.
size_t utf8_floor(std::string_view text, size_t limit);
// The bytes with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vx::ai
