// Lookups in the generated Unicode tables by binary search.
#include "platform/text/unicode_props.h"

#include <algorithm>

#include "platform/text/unicode_props_tables.h"
#include "platform/text/utf8.h"

namespace vx::platform {
namespace {

using unicode_tables::CodeRange;

bool in_ranges(const CodeRange* table, std::size_t size, char32_t c) {
  const CodeRange* end = table + size;
  const CodeRange* it =
      std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

}  // namespace

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return in_ranges(unicode_tables::kAlphabetic, unicode_tables::kAlphabetic_size, c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return in_ranges(unicode_tables::kNumeric, unicode_tables::kNumeric_size, c);
}

void append_full_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c));
    return;
  }
  const auto* table = unicode_tables::kLower;
  const auto* end = table + unicode_tables::kLower_size;
  const auto* it = std::lower_bound(
      table, end, c, [](const unicode_tables::LowerMapping& m, char32_t v) { return m.from < v; });
  if (it == end || it->from != c) {
    append_utf8(out, c);
    return;
  }
  for (std::uint8_t i = 0; i < it->count; ++i) append_utf8(out, it->to[i]);
}

std::string full_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_full_lower(out, decode_utf8_lenient(text, i));
  return out;
}

}  // namespace vx::platform
