// Edit diffs for the screen: the changed region of a file's old and new texts, drawn side by
// side on wide terminals or as a unified view, with the changed middle of a paired line in
// reverse video and line numbers when the edit's first line is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/render/theme.h"

namespace vx::tui {

// The two texts as lines (views into them: the texts must outlive the region) and the
// lines equal at both ends. The changed lines of a text are those after its first `head`
// lines and before its last `tail` lines; head and tail never overlap in either text.
struct DiffRegion {
  std::vector<std::string_view> old_lines, new_lines;
  std::size_t head = 0, tail = 0;

  [[nodiscard]] std::size_t old_changed() const { return old_lines.size() - head - tail; }
  [[nodiscard]] std::size_t new_changed() const { return new_lines.size() - head - tail; }
};

// How a diff is drawn; filled by the caller. The theme must outlive the style.
struct DiffStyle {
  const Theme& theme;
  bool line_numbers = false;
  std::uint64_t start_line = 1;     // number of the texts' first line
  std::string_view gutter = {};     // put at the start of every row
  std::string_view tail_hint = {};  // appended to the "more changed lines" row
  std::size_t width = 80;           // columns for a row
  std::size_t number_width = 0;     // columns of the line-number field
};

// Byte range [start, end) of a line's text.
struct HighlightRange {
  std::size_t start = 0, end = 0;
  friend bool operator==(const HighlightRange&, const HighlightRange&) = default;
};

// One line handed to diff_cell. The text is terminal-safe.
struct DiffLine {
  StyleSlot kind = StyleSlot::dim;  // dim (context), removed, added
  std::string_view prefix;          // "  ", "- ", "+ "
  std::string_view text;
  std::uint64_t index = 0;  // within its own text
  std::optional<HighlightRange> highlight;
};

// The changed lines as terminal-safe copies, the range that differs in each paired line,
// and the pairs (old index, new index) among the changed lines, in order.
struct LinePairing {
  std::vector<std::string> old_lines, new_lines;
  std::vector<std::optional<HighlightRange>> old_highlight, new_highlight;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

struct PlanRow {
  std::optional<std::size_t> old_index, new_index;  // among the changed lines
  friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

struct UnifiedRow {
  StyleSlot kind = StyleSlot::dim;
  std::string text;
};

inline constexpr std::uint64_t kNoDiffBudget = std::numeric_limits<std::uint64_t>::max();

// An empty old text (a new file) gives its new text as lines without line ends and without
// an empty last line; otherwise both texts are split at every line feed.
[[nodiscard]] DiffRegion diff_changed_region(std::string_view old_text, std::string_view new_text);

// The compact view: side by side when `width` exceeds 120 and both texts changed, else the
// unified view limited to 10 changed lines.
[[nodiscard]] std::vector<std::string> render_diff(const DiffRegion& region,
                                                   const DiffStyle& style);

// The unified view with at most `budget` changed lines (kNoDiffBudget: all), the added lines
// keeping at least half of a small budget when there are enough of them.
[[nodiscard]] std::vector<UnifiedRow> render_diff_unified(const DiffRegion& region,
                                                          const DiffStyle& style,
                                                          std::uint64_t budget);

// Pairs changed old lines with similar changed new lines, in order, never across a word.
[[nodiscard]] LinePairing pair_changed_lines(const DiffRegion& region);

// The side-by-side layout: the unpaired runs between pairs laid next to each other, then
// each pair on its own row.
[[nodiscard]] std::vector<PlanRow> side_by_side_plan(const LinePairing& pairing);

// Writes a line (number, prefix, text cut to fit with "…", the highlight reversed) within
// `max_columns`; returns the columns used.
std::size_t diff_cell(const DiffLine& line, const DiffStyle& style, std::size_t max_columns,
                      std::string& out);
[[nodiscard]] std::string unified_row(const DiffLine& line, const DiffStyle& style);
// Either side may be missing (null).
[[nodiscard]] std::string side_by_side_row(const DiffLine* left, const DiffLine* right,
                                           const DiffStyle& style);
// "… N more changed lines" with the tail hint, in the dim style.
[[nodiscard]] UnifiedRow more_lines_row(std::uint64_t lines, const DiffStyle& style);

}  // namespace vx::tui
