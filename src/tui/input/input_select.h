// The input box under a mouse selection: the text offset at a cell of the
// box, laid out as the frame draws it, and the deletion of the text between
// two cells (Backspace or Delete over a selection).
#pragma once

#include <cstdint>
#include <optional>

#include "tui/app/state.h"

namespace vx::tui {

// The byte offset of `app.line.input` at a row of the bottom rows and a screen
// column; none when the row is not one of the input box's rows.
[[nodiscard]] std::optional<std::size_t> input_offset_at(const App& app, std::uint64_t bottom_row,
                                                         std::uint64_t column);

// Deletes the input text between two cells of the bottom rows (in either
// order); false when they do not both lie in the box or nothing is between.
bool delete_input_between(App& app, std::uint64_t row_a, std::uint64_t col_a, std::uint64_t row_b,
                          std::uint64_t col_b);

}  // namespace vx::tui
