// The spaces outside ASCII are all two or three bytes long, so the byte scanners match
// them as fixed patterns without decoding.
#include "platform/text/unicode_space.h"

#include <cstdint>

#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::platform {
namespace {

// Whether a 2- or 3-byte sequence is one of the spaces outside ASCII.
bool is_wide_space(std::string_view seq) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(seq[i]); };
  if (seq.size() == 2) return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
  if (seq.size() != 3) return false;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;  // U+1680
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
  if (b(0) != 0xE2) return false;
  if (b(1) == 0x80)
    return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
  return b(1) == 0x81 && b(2) == 0x9F;  // U+205F
}

// Decodes without looking at the continuation bytes: a lead byte says how many follow, and
// their low six bits are taken as they are. Moves `i` past what it used.
char32_t decode_unchecked(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + len > s.size() || len == 1) {
    ++i;
    return b < 0x80 ? b : 0xFFFD;
  }
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// `decode(s, i)` returns the code point at `i` and moves `i` past it. From the end, each
// step goes back over continuation bytes to the last lead byte (not past the kept start).
template <class Decode>
std::string_view trim_decoded(std::string_view s, Decode decode) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!is_unicode_space(decode(s, j))) break;
    start = j;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t j = k;
    if (!is_unicode_space(decode(s, j))) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  if (is_space(s[0])) return 1;
  if (s.size() >= 2 && is_wide_space(s.substr(0, 2))) return 2;
  if (s.size() >= 3 && is_wide_space(s.substr(0, 3))) return 3;
  return 0;
}

std::size_t unicode_space_before_end(std::string_view s) {
  if (s.empty()) return 0;
  if (is_space(s.back())) return 1;
  if (s.size() >= 2 && is_wide_space(s.substr(s.size() - 2))) return 2;
  if (s.size() >= 3 && is_wide_space(s.substr(s.size() - 3))) return 3;
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  return trim_unicode_space_end(trim_unicode_space_start(s));
}

std::string_view trim_unicode_space_start(std::string_view s) {
  while (std::size_t n = unicode_space_at(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_unicode_space_end(std::string_view s) {
  while (std::size_t n = unicode_space_before_end(s)) s.remove_suffix(n);
  return s;
}

bool contains_unicode_space(std::string_view s) {
  // Every offset is tried: a space cannot begin inside a well-formed character, and in
  // ill-formed text the scan must not skip one.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (unicode_space_at(s.substr(i))) return true;
  return false;
}

std::string_view trim_unicode_space_lenient(std::string_view s) {
  return trim_decoded(s, decode_utf8_lenient);
}

bool contains_unicode_space_lenient(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_unicode_space(decode_utf8_lenient(s, i))) return true;
  return false;
}

std::string_view trim_unicode_space_unchecked(std::string_view s) {
  return trim_decoded(s, decode_unchecked);
}

}  // namespace vx::platform
