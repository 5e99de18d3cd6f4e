// The key table that F1 shows: every key of the main screen and of the main
// windows against what it does, in English and in Russian.
#pragma once

#include <string>

namespace vx::tui {

// The table in the interface language; at most 78 columns a line.
[[nodiscard]] std::string key_table_text(bool russian);

}  // namespace vx::tui
