// Byte-level text tests the HTTP layer shares.
#pragma once

#include <string_view>

namespace vx::ai {

// ASCII letters folded to lower case, nothing else; the needle is lower case.
bool contains_ascii_nocase(std::string_view haystack, std::string_view lower_needle);

}  // namespace vx::ai
