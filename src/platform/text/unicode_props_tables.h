// The shape of the Unicode tables generated at build time from the Unicode Character
// Database (scripts/unicode_tables.py); only platform/unicode_props reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::platform::unicode_tables {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct LowerMapping {
  char32_t from;
  char32_t to[3];
  std::uint8_t count;
};

extern const CodeRange kAlphabetic[];
extern const std::size_t kAlphabetic_size;
extern const CodeRange kNumeric[];
extern const std::size_t kNumeric_size;
extern const LowerMapping kLower[];
extern const std::size_t kLower_size;

}  // namespace vx::platform::unicode_tables
