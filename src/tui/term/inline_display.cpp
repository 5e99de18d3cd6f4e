// Every row of the live area is cut to one column less than the terminal, so
// that no row wraps and the live area's height is exactly its row count.
#include "tui/term/inline_display.h"

#include <algorithm>

#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";

void up(std::string& out, std::uint64_t n) {
  if (n == 0) return;
  out += "\x1b[";
  push_decimal(n, out);
  out += 'A';
}

}  // namespace

void inline_resize(InlineDisplay& d, std::uint16_t columns, std::uint16_t rows) {
  if (d.columns == columns && d.rows == rows) return;
  d.columns = columns;
  d.rows = rows;
  d.size_changed = true;
}

std::string erase_live_area(InlineDisplay& d) {
  std::string out;
  if (d.live_rows == 0) return out;
  out += '\r';
  up(out, d.cursor_row);
  out += "\x1b[J";
  d.live_rows = 0;
  d.cursor_row = 0;
  return out;
}

std::string paint_inline(InlineDisplay& d, const FrameView& view) {
  std::string out(kSyncBegin);
  if (d.size_changed) {
    out += "\x1b[H\x1b[2J\x1b[3J";
    d.size_changed = false;
    d.live_rows = 0;
    d.cursor_row = 0;
  } else {
    out += erase_live_area(d);
  }
  for (const std::string& row : view.new_rows) {
    out += row;
    out += "\x1b[0m\r\n";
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
  }
  out += kSyncEnd;
  return out;
}

}  // namespace vx::tui
