// Markdown pipe tables drawn as boxed grids: the rows the streaming renderer collected are
// laid out to fit its width, cells keeping their inline Markdown and cut with "…" when their
// column is too narrow. Every source row gives exactly one terminal line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tui {

// The cells of one row, slices of it, untrimmed: a "|" after a backslash or inside a code
// span separates nothing. Never empty.
[[nodiscard]] std::vector<std::string_view> split_table_cells(std::string_view row);

// One border line: `left`, then "─" for each column's width plus two joined by `junction`,
// then `right`, in the `dim` style.
[[nodiscard]] std::string table_border_line(const std::vector<std::size_t>& widths,
                                            std::string_view left, std::string_view junction,
                                            std::string_view right, std::string_view dim,
                                            std::string_view reset);

// The width of each column of a table drawn in `width` columns: the natural widths when they
// fit, else the narrow columns keep theirs and the widest share what is left, none below 3
// (so the table may be drawn wider than `width`).
[[nodiscard]] std::vector<std::size_t> table_column_widths(const std::vector<std::size_t>& natural,
                                                           std::size_t width);

}  // namespace vx::tui
