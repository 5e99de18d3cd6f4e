// The rows of the language tables and the lookup in them: shared by the main
// table of core/lang and the second table of core/lang/ru.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vx::core {

// One row of a text table: an English interface text exactly as the code shows
// it, and its Russian form. Both are immutable texts of static lifetime.
struct TextPair {
  std::string_view english;
  std::string_view russian;
};

// True when the English texts of `table` are strictly ascending in byte order,
// which the bisection of find_text_pair relies on.
constexpr bool strictly_ascending(std::span<const TextPair> table) {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (!(table[i - 1].english < table[i].english)) return false;
  return true;
}

// The row of `table` whose English text equals `english` exactly, found by
// bisection; null when there is none. `table` must be strictly ascending.
[[nodiscard]] const TextPair* find_text_pair(std::span<const TextPair> table,
                                             std::string_view english);

}  // namespace vx::core
