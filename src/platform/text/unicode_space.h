// Unicode white space in UTF-8 text: finding it and trimming it, for every layer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::platform {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c);

// The byte scanners below count a space only in its well-formed UTF-8 form; an ill-formed
// or overlong sequence is never white space. New code should use these.

// Length in bytes of the white-space character that starts `s`, or 0.
[[nodiscard]] std::size_t unicode_space_at(std::string_view s);
// Length of the white-space character that ends `s`, or 0.
[[nodiscard]] std::size_t unicode_space_before_end(std::string_view s);
[[nodiscard]] std::string_view trim_unicode_space(std::string_view s);
[[nodiscard]] std::string_view trim_unicode_space_end(std::string_view s);
[[nodiscard]] std::string_view trim_unicode_space_start(std::string_view s);
[[nodiscard]] bool contains_unicode_space(std::string_view s);

// The lenient forms decode the text one code point at a time, and they differ from the byte
// scanners on ill-formed text only: an overlong form of a space ("\xC0\xA0") counts as one,
// and trimming from the end steps back to the last lead byte, so stray continuation bytes
// after a space go with it. A byte that starts no sequence is no space.
[[nodiscard]] std::string_view trim_unicode_space_lenient(std::string_view s);
[[nodiscard]] bool contains_unicode_space_lenient(std::string_view s);

// Like the lenient trim, but continuation bytes are taken on trust: "\xE2\x00\x80" reads as
// U+2000 and is trimmed, the NUL with it.
[[nodiscard]] std::string_view trim_unicode_space_unchecked(std::string_view s);

}  // namespace vx::platform
