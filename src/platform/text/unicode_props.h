// The Unicode properties every word splitter shares: Alphabetic, Numeric and the full
// lower-case mapping, from tables generated out of the Unicode Character Database, so that
// Other_Alphabetic marks and one-to-many mappings such as U+0130 are right.
#pragma once

#include <string>
#include <string_view>

namespace vx::platform {

[[nodiscard]] bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
[[nodiscard]] bool is_numeric(char32_t c);
// Alphabetic, Numeric or `_`: what continues a word.
[[nodiscard]] inline bool is_word_char(char32_t c) {
  return c == U'_' || is_alphabetic(c) || is_numeric(c);
}
// Appends the character's full lower-case mapping (one to three characters), with no
// locale and no context rule: a capital sigma always becomes σ.
void append_full_lower(std::string& out, char32_t c);
[[nodiscard]] std::string full_lower(std::string_view text);

}  // namespace vx::platform
