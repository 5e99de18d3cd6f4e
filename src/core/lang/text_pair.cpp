// Bisection over a language table.
#include "core/lang/text_pair.h"

#include <algorithm>

namespace vx::core {

const TextPair* find_text_pair(std::span<const TextPair> table, std::string_view english) {
  auto it =
      std::lower_bound(table.begin(), table.end(), english,
                       [](const TextPair& row, std::string_view key) { return row.english < key; });
  if (it == table.end() || it->english != english) return nullptr;
  return &*it;
}

}  // namespace vx::core
