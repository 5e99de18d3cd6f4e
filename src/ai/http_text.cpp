// Shared byte scanners of the HTTP layer; they decode nothing into new text.
#include "ai/http_text.h"

#include <cstdint>

namespace vx::ai {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the code point of a 2- or 3-byte sequence is a listed space.
bool is_wide_space(std::string_view seq) {
  auto b = [&](size_t i) { return uint8_t(seq[i]); };
  if (seq.size() == 2) return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
  if (seq.size() != 3) return false;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;  // U+1680
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80;  // U+3000
  if (b(0) != 0xE2) return false;
  if (b(1) == 0x80)
    return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
  return b(1) == 0x81 && b(2) == 0x9F;  // U+205F
}

}  // namespace

size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s[0])) return 1;
  if (s.size() >= 2 && is_wide_space(s.substr(0, 2))) return 2;
  if (s.size() >= 3 && is_wide_space(s.substr(0, 3))) return 3;
  return 0;
}

size_t unicode_space_before_end(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.back())) return 1;
  if (s.size() >= 2 && is_wide_space(s.substr(s.size() - 2))) return 2;
  if (s.size() >= 3 && is_wide_space(s.substr(s.size() - 3))) return 3;
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (size_t n = unicode_space_at(s)) s.remove_prefix(n);
  while (size_t n = unicode_space_before_end(s)) s.remove_suffix(n);
  return s;
}

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
}  // namespace

bool contains_ascii_nocase(std::string_view h, std::string_view needle) {
  if (needle.size() > h.size()) return false;
  for (size_t i = 0; i + needle.size() <= h.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(h[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace vx::ai
