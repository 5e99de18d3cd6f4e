// The full-screen frame painter.
#include "tui/term/fullscreen.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/utf8.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::size_t kRowRoom = 256;
constexpr std::size_t kOutputRoom = 16'384;
constexpr std::size_t kTitleRoom = 512;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";

bool holds_escape(std::string_view s) {
  return std::memchr(s.data(), 0x1b, s.size()) != nullptr;
}

void take_buffer(std::vector<std::string>& spare, std::string& into, std::string_view text) {
  if (!spare.empty()) {
    into = std::move(spare.back());
    spare.pop_back();
  }
  into.assign(text);
}

void append_spaces(std::string& out, std::uint64_t n) {
  out.append(static_cast<std::size_t>(n), ' ');
}

// The index of the line that reaches into the view and how many of its rows lie above it:
// walks back from the newest line, so the cost follows the distance from the end.
struct ViewStart {
  std::size_t line = 0;
  std::uint64_t rows_above = 0;
};

ViewStart find_view_start(const Scrollback& sb, std::uint64_t rows_from_end) {
  std::uint64_t rest = rows_from_end;
  for (std::size_t i = sb.row_counts.size(); i-- > 0;) {
    if (rest <= sb.row_counts[i]) return {i, sb.row_counts[i] - rest};
    rest -= sb.row_counts[i];
  }
  return {0, 0};
}

// Writes the visible transcript rows into frame rows [0, height): the transcript sits at the
// bottom of the area with empty rows above it when it is shorter than the area.
void build_transcript_area(ScreenPainter& p, std::uint64_t height) {
  Scrollback& sb = p.scrollback;
  const std::uint64_t visible = std::min(height, sb.total_rows - sb.scroll_offset);
  std::uint64_t row = 0;
  for (; row < height - visible; ++row) p.frame_rows[row].clear();
  if (visible > 0) {
    const ViewStart vs = find_view_start(sb, sb.scroll_offset + visible);
    std::uint64_t skip = vs.rows_above;
    for (std::size_t li = vs.line; li < sb.lines.size() && row < height; ++li) {
      const std::string_view line = sb.lines[li];
      const bool styled = holds_escape(line);
      fold_line(line, sb.wrap_width, [&](std::size_t start, std::size_t end, std::size_t next) {
        if (row >= height) return;
        if (skip > 0) {
          --skip;
          return;
        }
        std::string& out = p.frame_rows[row++];
        out.clear();
        // A styled line folded over rows: each row shows the style in force where it starts,
        // and no row but the last lets its style run on.
        if (styled && start > 0) carry_escapes(line.substr(0, start), out);
        out.append(line.substr(start, end - start));
        if (styled && next < line.size()) out.append(kReset);
      });
    }
  }
  for (; row < height; ++row) p.frame_rows[row].clear();
  p.transcript_valid = true;
  p.generation_painted = sb.generation;
  p.viewport_painted = height;
}

// Pads each row to the frame width and appends the separator and the sidebar row. Rows of a
// reused transcript area already hold the sidebar when it did not change.
void overlay_sidebar(ScreenPainter& p, std::uint64_t height, bool reused, std::uint64_t frame_w) {
  const std::size_t rows = p.frame_rows.size();
  p.row_base_lengths.resize(rows, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    std::string& row = p.frame_rows[i];
    if (i < height && reused) {
      if (p.sidebar_changes == p.sidebar_changes_painted) continue;
      row.resize(std::min<std::size_t>(row.size(), p.row_base_lengths[i]));
    } else {
      const std::size_t w = styled_width(row);
      if (w < frame_w) append_spaces(row, frame_w - w);
      p.row_base_lengths[i] = row.size();
    }
    if (p.sidebar_style.empty()) {
      row.append(" \u2502 ");
    } else {
      row.append(kReset);
      row.push_back(' ');
      row.append(p.sidebar_style);
      row.append("\u2502");
      row.append(kReset);
      row.push_back(' ');
    }
    if (i < p.sidebar_count) row.append(p.sidebar_rows[i]);
  }
}

void overlay_selection(ScreenPainter& p, std::uint64_t frame_w) {
  std::uint64_t r0 = p.sel_start_row, c0 = p.sel_start_col;
  std::uint64_t r1 = p.sel_end_row, c1 = p.sel_end_col;
  if (std::pair(r1, c1) < std::pair(r0, c0)) {
    std::swap(r0, r1);
    std::swap(c0, c1);
  }
  const std::uint64_t from = std::min(c0, frame_w);
  const std::uint64_t to = std::min(c1 + 1, frame_w);
  const std::uint64_t last = std::min<std::uint64_t>(r1, p.frame_rows.size() - 1);
  for (std::uint64_t r = r0; r <= last; ++r) {
    invert_columns(p.frame_rows[r], p.scratch, r == r0 ? from : 0, r == r1 ? to : frame_w);
  }
}

// The header across the top row and, at its right end, the notice or flash in reverse video.
void overlay_top_row(ScreenPainter& p, std::uint64_t columns) {
  const std::string_view top_text = p.notice_text.empty() ? p.flash_text : p.notice_text;
  const std::string_view style = p.notice_text.empty() ? std::string_view(p.flash_style) : "";
  if (p.header_line.empty() && top_text.empty()) {
    p.saved_top_row.reset();
    return;
  }
  std::string& row0 = p.frame_rows[0];
  p.saved_top_row = row0;
  if (!p.header_line.empty()) {
    row0.assign(cut_styled_row(p.header_line, columns).kept);
    row0.append(kReset);
  }
  if (top_text.empty()) return;
  const std::uint64_t w = styled_width(top_text) + 2;
  if (columns <= w) return;
  const CutResult cut = cut_styled_row(row0, columns - w);
  p.scratch.assign(cut.kept);
  p.scratch.append(kReset);
  append_spaces(p.scratch, columns - w - cut.columns);
  p.scratch.append(style);
  p.scratch.append("\x1b[7m ");
  p.scratch.append(top_text);
  p.scratch.append(" \x1b[27m");
  if (!style.empty()) p.scratch.append(kReset);
  std::swap(row0, p.scratch);
}

// Writes the rows that differ from what the terminal shows. A row equal to the last visible
// part plus its cut-off tail is skipped without measuring it; a changed row whose visible
// part is the same is not written either.
void write_changed_rows(ScreenPainter& p, std::uint64_t columns) {
  const std::size_t rows = p.frame_rows.size();
  if (p.prev_visible.size() < rows) resize_row_buffers(p.prev_visible, rows);
  if (p.prev_tails.size() < rows) resize_row_buffers(p.prev_tails, rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view row = p.frame_rows[i];
    std::string& vis = p.prev_visible[i];
    std::string& tail = p.prev_tails[i];
    if (row.size() == vis.size() + tail.size() && row.starts_with(vis) && row.ends_with(tail))
      continue;
    const CutResult cut = cut_styled_row(row, columns);
    tail.assign(row.substr(cut.kept.size()));
    if (cut.kept == vis) continue;
    move_cursor(p, i, 0);
    p.output.append("\x1b[2K");
    p.output.append(cut.kept);
    // Every written row that holds an escape ends reset, whether or not it was cut: a row
    // that leaves a style open (a bold message row) would otherwise bleed into the next.
    if (cut.reset_needed || holds_escape(cut.kept)) p.output.append(kReset);
    p.cursor_col_sent = cut.columns;
    vis.assign(cut.kept);
  }
  resize_row_buffers(p.prev_visible, rows);
  resize_row_buffers(p.prev_tails, rows);
}

}  // namespace

namespace fullscreen_detail {

std::size_t plain_escape_end(std::string_view row, std::size_t i) {
  const std::size_t n = row.size();
  if (i + 1 >= n) return n;
  const char kind = row[i + 1];
  if (kind == '[') {
    for (std::size_t j = i + 2; j < n; ++j) {
      const auto b = static_cast<unsigned char>(row[j]);
      if (b >= 0x40 && b <= 0x7e) return j + 1;
    }
    return n;
  }
  if (kind == ']') {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (row[j] == '\x07') return j + 1;
      if (row[j] == '\x1b' && j + 1 < n && row[j + 1] == '\\') return j + 2;
    }
    return n;
  }
  return i + 2;
}

}  // namespace fullscreen_detail

std::uint32_t count_rows(std::string_view line, std::uint64_t width) {
  std::uint32_t n = 0;
  fold_line(line, width, [&](std::size_t, std::size_t, std::size_t) { ++n; });
  return n;
}

void set_wrap_width(Scrollback& sb, std::uint64_t width) {
  width = std::max<std::uint64_t>(width, 1);
  if (width == sb.wrap_width) return;
  sb.wrap_width = width;
  ++sb.generation;
  sb.total_rows = 0;
  for (std::size_t i = 0; i < sb.lines.size(); ++i) {
    sb.row_counts[i] = count_rows(sb.lines[i], width);
    sb.total_rows += sb.row_counts[i];
  }
  sb.scroll_offset = std::min(sb.scroll_offset, sb.total_rows);
}

void push_line(Scrollback& sb, std::string_view line) {
  sb.lines.emplace_back();
  take_buffer(sb.spare, sb.lines.back(), line);
  const std::uint32_t n = count_rows(line, sb.wrap_width);
  sb.row_counts.push_back(n);
  ++sb.generation;
  sb.total_rows += n;
  // A view scrolled back keeps showing the same rows.
  if (sb.scroll_offset != 0) sb.scroll_offset += n;
  while (sb.lines.size() > kScrollbackLineCap) {
    sb.spare.push_back(std::move(sb.lines.front()));
    sb.spare.back().clear();
    sb.lines.pop_front();
    sb.total_rows -= sb.row_counts.front();
    sb.row_counts.pop_front();
    sb.scroll_offset = std::min(sb.scroll_offset, sb.total_rows);
  }
}

void set_scroll_offset(Scrollback& sb, std::uint64_t offset) {
  offset = std::min(offset, sb.total_rows);
  if (offset == sb.scroll_offset) return;
  sb.scroll_offset = offset;
  ++sb.generation;
}

ScreenPainter make_screen_painter(std::uint16_t columns, std::uint16_t rows) {
  ScreenPainter p;
  p.columns = columns;
  p.rows = rows;
  p.output.reserve(kOutputRoom);
  p.title.reserve(kTitleRoom);
  set_wrap_width(p.scrollback, columns);
  return p;
}

std::string_view paint_fullscreen(ScreenPainter& p, const FrameView& view) {
  for (const std::string& row : view.new_rows) push_line(p.scrollback, row);

  // Layout: the bottom rows take what they need (all but one row unless full height), the
  // transcript area the rest; the first bottom rows are the ones left out.
  const std::uint64_t R = p.rows;
  const std::uint64_t C = p.columns;
  const std::uint64_t B = view.bottom_rows.size();
  const std::uint64_t S = std::min(
      R, view.full_height ? std::min(B, R) : std::min(B, std::max<std::uint64_t>(R, 2) - 1));
  const std::uint64_t H = R - S;
  p.transcript_height = H;
  p.bottom_skipped = B - S;
  resize_row_buffers(p.frame_rows, R);

  const bool sidebar = C >= kSidebarMinColumns && p.sidebar_count != 0 && p.sidebar_width < C;
  const std::uint64_t frame_w = sidebar ? C - p.sidebar_width : C;
  set_wrap_width(p.scrollback, frame_w);
  p.scrollback.viewport_height = H;

  const bool reused = p.transcript_valid && p.generation_painted == p.scrollback.generation &&
                      p.viewport_painted == H && p.selection_state == 0;
  if (reused) {
    if (R > 0 && p.saved_top_row) p.frame_rows[0].assign(*p.saved_top_row);
  } else {
    build_transcript_area(p, H);
  }
  for (std::uint64_t i = 0; i < S; ++i) p.frame_rows[H + i].assign(view.bottom_rows[B - S + i]);
  if (sidebar) overlay_sidebar(p, H, reused, frame_w);
  p.sidebar_changes_painted = p.sidebar_changes;
  if (p.selection_state == 1 && R > 0) overlay_selection(p, frame_w);
  if (R > 0) {
    overlay_top_row(p, C);
  } else {
    p.saved_top_row.reset();
  }

  p.output.clear();
  p.output.append(kSyncBegin);
  p.output.append(p.queued_in_frame);
  p.queued_in_frame.clear();
  if (p.full_redraw) {
    p.output.append("\x1b[H\x1b[2J");
    p.cursor_row_sent = 0;
    p.cursor_col_sent = 0;
    p.prev_visible.assign(R, std::string());
    p.prev_tails.assign(R, std::string());
    p.full_redraw = false;
  }
  write_changed_rows(p, C);
  if (R > 0) {
    const std::uint64_t below =
        view.cursor_row > p.bottom_skipped ? view.cursor_row - p.bottom_skipped : 0;
    move_cursor(p, std::min(R - 1, H + below), view.cursor_column);
  }
  if (p.output.size() > kSyncBegin.size()) {
    p.output.append(kSyncEnd);
  } else {
    p.output.clear();
  }
  set_window_title(p.output, p.bell_pending, p.queued, p.title, p.title_pushed);
  return p.output;
}

void store_flash_text(ScreenPainter& p, std::string_view text, std::string_view style) {
  if (text == p.flash_text && style == p.flash_style) return;
  p.flash_text.assign(text);
  p.flash_style.assign(style);
  p.transcript_valid = false;
}

void store_header_line(ScreenPainter& p, std::string_view line) {
  if (line == p.header_line) return;
  p.header_line.assign(line);
  p.transcript_valid = false;
}

void store_sidebar_rows(ScreenPainter& p, std::span<const std::string> rows, std::string_view style,
                        std::uint64_t width) {
  p.sidebar_stored = false;
  const bool same = rows.size() == p.sidebar_count && style == p.sidebar_style &&
                    width == p.sidebar_width &&
                    std::equal(rows.begin(), rows.end(), p.sidebar_rows.begin());
  if (same) return;
  for (std::size_t i = 0; i < rows.size(); ++i) set_row_text(p.sidebar_rows, i, rows[i]);
  p.sidebar_style.assign(style);
  p.sidebar_count = rows.size();
  p.sidebar_width = width;
  ++p.sidebar_changes;
}

void set_terminal_size(ScreenPainter& p, std::uint16_t columns, std::uint16_t rows) {
  p.columns = columns;
  p.rows = rows;
  set_wrap_width(p.scrollback, columns);
  p.full_redraw = true;
}

void clear_transcript(ScreenPainter& p) {
  Scrollback& sb = p.scrollback;
  for (std::string& line : sb.lines) {
    line.clear();
    sb.spare.push_back(std::move(line));
  }
  sb.lines.clear();
  sb.row_counts.clear();
  sb.total_rows = 0;
  sb.scroll_offset = 0;
  ++sb.generation;
  p.full_redraw = true;
}

void move_cursor(ScreenPainter& p, std::uint64_t row, std::uint64_t column) {
  if (p.cursor_row_sent == row && p.cursor_col_sent == column) return;
  p.output.append("\x1b[");
  push_decimal(row + 1, p.output);
  p.output.push_back(';');
  push_decimal(column + 1, p.output);
  p.output.push_back('H');
  p.cursor_row_sent = row;
  p.cursor_col_sent = column;
}

void set_window_title(std::string& out, bool& bell_pending, std::string& queued, std::string& title,
                      bool& title_pushed) {
  if (!title.empty()) {
    // The terminal keeps the title it had on its title stack, for the leave sequence.
    if (!title_pushed) {
      out.append("\x1b[22;0t");
      title_pushed = true;
    }
    out.append("\x1b]2;");
    out.append(title);
    out.append("\x1b\\");
    title.clear();
  }
  if (!queued.empty()) {
    out.append(queued);
    queued.clear();
    bell_pending = false;
  } else if (bell_pending) {
    bell_pending = false;
    out.push_back('\x07');
  }
}

void resize_row_buffers(std::vector<std::string>& rows, std::size_t n) {
  if (rows.size() > n) {
    rows.resize(n);
    return;
  }
  while (rows.size() < n) {
    rows.emplace_back();
    rows.back().reserve(kRowRoom);
  }
}

void set_row_text(std::vector<std::string>& rows, std::size_t index, std::string_view bytes) {
  if (rows.size() <= index) resize_row_buffers(rows, index + 1);
  rows[index].assign(bytes);
}

void invert_columns(std::string& row, std::string& scratch, std::uint64_t from, std::uint64_t to) {
  scratch.clear();
  std::uint64_t col = 0;
  bool on = false, done = false;
  // Reverse video starts where column `from` begins and ends where column `to` begins; a
  // wide character that straddles either edge goes with the side it starts on.
  auto edge = [&] {
    if (!on && !done && col >= from && col < to) {
      scratch.append("\x1b[7m");
      on = true;
    }
    if (on && col >= to) {
      scratch.append("\x1b[27m");
      on = false;
      done = true;
    }
  };
  plain_runs(row, [&](std::string_view run) {
    std::size_t i = 0;
    while (i < run.size()) {
      std::size_t next = i;
      const char32_t c = platform::decode_utf8_lenient(run, next);
      const int w = char_width(c);
      if (w > 0) edge();
      scratch.append(run.substr(i, next - i));
      col += static_cast<std::uint64_t>(w);
      i = next;
    }
  });
  while (col < to) {
    edge();
    scratch.push_back(' ');
    ++col;
  }
  if (on) scratch.append("\x1b[27m");
  std::swap(row, scratch);
}

}  // namespace vx::tui
