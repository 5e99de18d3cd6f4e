// UTF-8 checks and lossy repair shared by the JSON reader and writer and the text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::platform {

// Length of the longest prefix of `s` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
[[nodiscard]] std::size_t utf8_valid_prefix(std::string_view s);
// Bytes of the well-formed sequence at s[i] (1 for ASCII), 0 when it is
// ill-formed or cut short by the end of `s`: one step of a check, for scanners
// that do their own work on the text in the same pass (the JSON writer's lossy
// escaping).
[[nodiscard]] std::size_t utf8_sequence_at(std::string_view s, std::size_t i);

// `s` starts with an ill-formed sequence: the number of bytes (at least 1) that one U+FFFD
// stands for, following the "maximal subpart" practice of the Unicode standard.
[[nodiscard]] std::size_t utf8_invalid_run(std::string_view s);

[[nodiscard]] inline bool utf8_is_valid(std::string_view s) {
  return utf8_valid_prefix(s) == s.size();
}

// Decodes the sequence at `i` and moves `i` past it. A byte that cannot lead, or a lead byte
// without its continuation bytes, gives U+FFFD and moves one byte. Overlong forms and
// surrogates are decoded as they stand: "\xC0\xA0" gives U+0020.
[[nodiscard]] char32_t decode_utf8_lenient(std::string_view s, std::size_t& i);

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Appends `s` with every ill-formed sequence replaced by U+FFFD, to a string
// of any allocator.
template <class String>
void append_utf8_lossy(String& out, std::string_view s) {
  while (!s.empty()) {
    const std::size_t good = utf8_valid_prefix(s);
    out.append(s.data(), good);
    s.remove_prefix(good);
    if (s.empty()) break;
    out.append(kReplacementChar.data(), kReplacementChar.size());
    s.remove_prefix(utf8_invalid_run(s));
  }
}
[[nodiscard]] std::string utf8_lossy(std::string_view s);

// The text cut to at most `most` bytes, moved back to the start of a UTF-8
// character.
[[nodiscard]] std::string_view cut_at_char_boundary(std::string_view text, std::size_t most);

// Appends the UTF-8 form of a code point (1 to 4 bytes); the caller passes a scalar value.
void append_utf8(std::string& out, char32_t cp);
// Writes the UTF-8 form into `buf` (room for 4) and returns the byte count.
std::size_t encode_utf8(char32_t cp, char* buf);

}  // namespace vx::platform
