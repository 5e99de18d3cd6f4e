// The second table of Russian interface texts: status words, labels and
// notices of the interface, searched after the main table of core/lang.
#pragma once

#include <span>

#include "core/lang/text_pair.h"

namespace vx::core {

// The second table, strictly ascending by its English texts in byte order.
[[nodiscard]] std::span<const TextPair> second_text_table();

}  // namespace vx::core
