// Byte-level text tests the HTTP layer shares: the Unicode white space that
// addresses refuse and header lines are trimmed of.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::ai {

// Length in bytes of the white-space character that starts at s[0] (ASCII
// blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000), or 0 when s starts with none.
size_t unicode_space_at(std::string_view s);

// Length of such a character that ends s, or 0.
size_t unicode_space_before_end(std::string_view s);

std::string_view trim_unicode_space(std::string_view s);

// ASCII letters folded to lower case, nothing else; the needle is lower case.
bool contains_ascii_nocase(std::string_view haystack, std::string_view lower_needle);

}  // namespace vx::ai
