// Request recall (Ctrl+R): a search over the person's earlier requests, its
// keys and pastes, the case-blind text match it and the command menu use,
// and the rows that show it above the input box.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/app/action.h"
#include "tui/term/input.h"
#include "tui/input/recall_state.h"

namespace vx::tui {

struct App;

// Rebuilds the candidates from the history (newest first, each text once),
// then the matches.
void recall_collect(RecallState& recall, const std::vector<std::string>& history);
// Rebuilds the matches from the candidates and the query; the selection
// goes back to the first.
void recall_filter(RecallState& recall, const std::vector<std::string>& history);

// The byte range of the first place in `text` where `needle` stands, letter
// case aside (Unicode simple lower case); none for an empty needle.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_ignoring_case(
    std::string_view text, std::string_view needle);

// Ctrl+R and, while the recall is open, every key. None when the recall is
// closed and the key is not Ctrl+R.
[[nodiscard]] KeyOutcome recall_keys(App& app, KeyEvent key);

// A paste while the recall is open adds its first line to the query; false
// when the recall is closed.
bool paste_into_recall(App& app, std::string_view text);

// The recall's rows for the frame, above the input box; none when closed.
void recall_rows(const App& app, std::size_t width, std::vector<std::string>& rows);

}  // namespace vx::tui
