// Request recall's record in the input line (tui/input/recall.h has its keys
// and rows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::tui {

struct RecallState {
  std::string query;
  std::vector<std::size_t> candidates;  // indices into the history, newest first, texts distinct
  std::vector<std::size_t> matches;     // the candidates that hold the query, same order
  std::size_t selected = 0;             // position in `matches`
  std::size_t first_shown = 0;          // position in `matches` of the first row shown
  bool open = false;
};

// The list shows at most this many requests at a time.
inline constexpr std::size_t kRecallRows = 8;

}  // namespace vx::tui
