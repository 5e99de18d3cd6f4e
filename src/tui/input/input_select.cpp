// The input box under a mouse selection.
#include "tui/input/input_select.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "tui/input/editor.h"
#include "tui/term/fold.h"
#include "tui/app/calls.h"

namespace vx::tui {
namespace {

// One drawn row of the box: where it starts and ends in the shown text.
struct BoxRow {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The input as the box shows it (marks and controls made visible), with the
// input offset of every shown byte, folded into rows as the frame folds it.
struct BoxLayout {
  std::string shown;
  std::vector<std::size_t> source;  // shown byte -> input offset; one more for the end
  std::vector<BoxRow> rows;
  std::size_t first = 0;  // the first row on screen
};

BoxLayout lay_out_box(const App& app) {
  BoxLayout b;
  std::size_t cursor_shown = 0;
  for (std::size_t i = 0; i <= app.line.input.size();) {
    if (i == app.line.cursor) cursor_shown = b.shown.size();
    if (i == app.line.input.size()) break;
    std::size_t j = i;
    (void)platform::decode_utf8_lenient(app.line.input, j);
    const std::size_t before = b.shown.size();
    if (app.line.input[i] == '\n')
      b.shown += '\n';
    else
      push_box_text(std::string_view(app.line.input).substr(i, j - i), b.shown);
    b.source.insert(b.source.end(), b.shown.size() - before, i);
    i = j;
  }
  b.source.push_back(app.line.input.size());
  const std::size_t width = input_row_width(app);
  std::size_t start = 0;
  std::size_t cursor_row = 0;
  while (true) {
    std::size_t end = b.shown.find('\n', start);
    if (end == std::string::npos) end = b.shown.size();
    const FitResult fit = fit_width(std::string_view(b.shown).substr(0, end), start, width);
    const bool folds = fit.row_end < end && fit.next_start > start;
    const std::size_t row_end = folds ? fit.row_end : end;
    const std::size_t next = folds ? fit.next_start : end + 1;
    if (cursor_shown >= start && (cursor_shown < next || next > b.shown.size()))
      cursor_row = b.rows.size();
    b.rows.push_back({start, row_end});
    if (next > b.shown.size()) break;
    start = next;
  }
  const std::size_t most = std::max<std::size_t>(app.screen.rows / 2, 1);
  if (b.rows.size() > most) {
    b.first = cursor_row + 1 > most ? cursor_row + 1 - most : 0;
    b.first = std::min(b.first, b.rows.size() - most);
  }
  return b;
}

}  // namespace

std::optional<std::size_t> input_offset_at(const App& app, std::uint64_t bottom_row,
                                           std::uint64_t column) {
  if (bottom_row < app.screen.rows_above_input) return std::nullopt;
  const std::uint64_t shown_row = bottom_row - app.screen.rows_above_input;
  if (shown_row >= app.screen.input_rows_shown) return std::nullopt;
  const BoxLayout b = lay_out_box(app);
  const std::size_t index = b.first + shown_row;
  if (index >= b.rows.size()) return std::nullopt;
  const BoxRow row = b.rows[index];
  // Two columns of "› " come before the text.
  const std::uint64_t want = column > 2 ? column - 2 : 0;
  std::size_t at = row.start;
  std::uint64_t col = 0;
  while (at < row.end) {
    std::size_t next = at;
    const char32_t c = platform::decode_utf8_lenient(b.shown, next);
    const int w = std::max(char_width(c), 0);
    if (col + static_cast<std::uint64_t>(w) > want) break;
    col += static_cast<std::uint64_t>(w);
    at = next;
  }
  return b.source[at];
}

bool delete_input_between(App& app, std::uint64_t row_a, std::uint64_t col_a, std::uint64_t row_b,
                          std::uint64_t col_b) {
  auto a = input_offset_at(app, row_a, col_a);
  auto b = input_offset_at(app, row_b, col_b);
  if (!a || !b) return false;
  // The selection takes in the character under its last cell.
  std::size_t from = std::min(*a, *b);
  std::size_t to = std::max(*a, *b);
  if (to < app.line.input.size()) (void)platform::decode_utf8_lenient(app.line.input, to);
  if (from >= to) return false;
  app.line.input.erase(from, to - from);
  app.line.cursor = from;
  app.line.history_pos.reset();
  app.line.sticky_column.reset();
  return true;
}

}  // namespace vx::tui
