// Every row of the live area is cut to one column less than the terminal, so
// that no row wraps and the live area's height is exactly its row count.
#include "tui/term/inline_display.h"

#include <algorithm>

#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::string_view kInlineDisplaySyncBegin = "\x1b[?2026h";
constexpr std::string_view kInlineDisplaySyncEnd = "\x1b[?2026l";

void up(std::string& out, std::uint64_t n) {
  if (n == 0) return;
  out += "\x1b[";
  push_decimal(n, out);
  out += 'A';
}

// The screen rows between the live area's first row and the cursor. A
// terminal made narrower folds each row wider than it onto several (tmux and
// most terminals of today reflow their lines), and the cursor with them; at
// the width the rows were drawn for, each is one row.
std::uint64_t rows_above_cursor(const InlineDisplay& d) {
  const std::uint64_t width = std::max<std::uint16_t>(d.columns, 1);
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < d.cursor_row && i < d.live_widths.size(); ++i)
    n += std::max<std::uint64_t>(1, (d.live_widths[i] + width - 1) / width);
  return n + d.cursor_column / width;
}

}  // namespace

void inline_resize(InlineDisplay& d, std::uint16_t columns, std::uint16_t rows) {
  d.columns = columns;
  d.rows = rows;
}

std::string erase_live_area(InlineDisplay& d) {
  std::string out;
  if (d.live_rows == 0) return out;
  out += '\r';
  up(out, rows_above_cursor(d));
  out += "\x1b[J";
  d.live_rows = 0;
  d.cursor_row = 0;
  d.cursor_column = 0;
  d.live_widths.clear();
  return out;
}

std::string paint_inline(InlineDisplay& d, const FrameView& view) {
  // A resize clears neither the screen nor the scrollback: what the
  // conversation printed stays there, and only the live area is drawn again.
  std::string out(kInlineDisplaySyncBegin);
  out += erase_live_area(d);
  // Transcript rows are folded at spaces here, as the full screen folds them,
  // rather than left to the terminal, which breaks words where the width ends.
  const std::size_t fold_at = std::max<std::uint16_t>(d.columns, 1);
  for (const std::string& row : view.new_rows) {
    const bool styled = row.find('\x1b') != std::string::npos;
    fold_line(row, fold_at, [&](std::size_t start, std::size_t end, std::size_t next) {
      push_folded_row(row, styled, start, end, next, out);
      out += "\x1b[0m\r\n";
    });
  }
  // The live area keeps at least one row of the screen for the scrollback.
  const std::size_t room = std::max<std::size_t>(d.rows, 2) - 1;
  const std::size_t total = view.bottom_rows.size();
  const std::size_t skip = total > room ? total - room : 0;
  const std::uint64_t width = std::max<std::uint16_t>(d.columns, 2) - 1;
  for (std::size_t i = skip; i < total; ++i) {
    if (i > skip) out += "\r\n";
    const CutResult cut = cut_styled_row(view.bottom_rows[i], width);
    out += cut.kept;
    out += "\x1b[0m";
    d.live_widths.push_back(cut.columns);
  }
  d.live_rows = total - skip;
  if (d.live_rows > 0) {
    const std::uint64_t cursor = std::min<std::uint64_t>(
        view.cursor_row > skip ? view.cursor_row - skip : 0, d.live_rows - 1);
    out += '\r';
    up(out, d.live_rows - 1 - cursor);
    if (view.cursor_column > 0) {
      out += "\x1b[";
      push_decimal(view.cursor_column, out);
      out += 'C';
    }
    d.cursor_row = cursor;
    // A move to the right stops at the last column.
    d.cursor_column =
        std::min<std::uint64_t>(view.cursor_column, d.columns > 0 ? d.columns - 1 : 0);
  }
  out += kInlineDisplaySyncEnd;
  bool no_bell = false;
  set_window_title(out, no_bell, d.queued, d.title, d.title_pushed);
  return out;
}

}  // namespace vx::tui
