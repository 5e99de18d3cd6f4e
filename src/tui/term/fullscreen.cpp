// The full-screen frame painter.
#include "tui/term/fullscreen.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/text/utf8.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::size_t kRowRoom = 256;
constexpr std::size_t kOutputRoom = 16'384;
constexpr std::size_t kTitleRoom = 512;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// ESC 7 and ESC 8 (octal escapes: a hex one would take the digit in).
constexpr std::string_view kSaveCursor = "\0337";
constexpr std::string_view kRestoreCursor = "\0338";
// Columns of the separator that starts each row's sidebar part.
constexpr std::uint64_t kSeparatorColumns = 3;
// About the bytes of a cursor move to a row and column.
constexpr std::uint64_t kCursorMoveBytes = 8;

bool holds_escape(std::string_view s) {
  return std::memchr(s.data(), 0x1b, s.size()) != nullptr;
}

// Whether written bytes may leave a style open: they hold an escape and the last one is not
// a full reset.
bool leaves_style(std::string_view s) {
  const std::size_t last = s.rfind('\x1b');
  return last != std::string_view::npos && !s.substr(last).starts_with(kReset);
}

void fullscreen_append_spaces(std::string& out, std::uint64_t n) {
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
        push_folded_row(line, styled, start, end, next, out);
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
  p.side_lead.clear();
  if (p.sidebar_style.empty()) {
    p.side_lead.append(" \u2502 ");
  } else {
    p.side_lead.append(kReset);
    p.side_lead.push_back(' ');
    p.side_lead.append(p.sidebar_style);
    p.side_lead.append("\u2502");
    p.side_lead.append(kReset);
    p.side_lead.push_back(' ');
  }
  p.row_base_lengths.resize(rows, 0);
  p.row_text_lengths.resize(rows, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    std::string& row = p.frame_rows[i];
    if (i < height && reused) {
      if (p.sidebar_changes == p.sidebar_changes_painted) continue;
      row.resize(std::min<std::size_t>(row.size(), p.row_base_lengths[i]));
    } else {
      p.row_text_lengths[i] = row.size();
      const std::size_t w = styled_width(row);
      if (w < frame_w) fullscreen_append_spaces(row, frame_w - w);
      p.row_base_lengths[i] = row.size();
    }
    row.append(p.side_lead);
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
  fullscreen_append_spaces(p.scratch, columns - w - cut.columns);
  p.scratch.append(style);
  p.scratch.append("\x1b[7m ");
  p.scratch.append(top_text);
  p.scratch.append(" \x1b[27m");
  if (!style.empty()) p.scratch.append(kReset);
  std::swap(row0, p.scratch);
}

// A frame row's own text and its sidebar part.
struct RowParts {
  std::string_view text;
  std::string_view side;
};

RowParts row_parts(const ScreenPainter& p, std::size_t i) {
  const std::string_view row = p.frame_rows[i];
  const std::size_t end = std::min(p.row_text_ends[i], row.size());
  const std::size_t side = std::min(p.row_side_starts[i], row.size());
  return {row.substr(0, end), row.substr(side)};
}

// Whether frame row `i` has the text screen row `j` shows now (its sidebar part aside: the
// sidebar stays where it is while the transcript moves).
bool same_text(const ScreenPainter& p, std::size_t i, std::size_t j) {
  const std::string_view text = row_parts(p, i).text;
  const std::string& vis = p.prev_visible[j];
  const std::string& tail = p.prev_tails[j];
  return text.size() == vis.size() + tail.size() && text.starts_with(vis) && text.ends_with(tail);
}

// Whether frame row `i` is the text screen row `j` shows with more at its end (a line that
// was in progress, now whole).
bool grown_text(const ScreenPainter& p, std::size_t i, std::size_t j) {
  const std::string_view text = row_parts(p, i).text;
  const std::string& vis = p.prev_visible[j];
  return !vis.empty() && p.prev_tails[j].empty() && text.size() > vis.size() &&
         text.starts_with(vis) && static_cast<unsigned char>(text[vis.size()]) < 0x80;
}

void fullscreen_forget_row(ScreenPainter& p, std::size_t j) {
  p.prev_visible[j].clear();
  p.prev_tails[j].clear();
  p.prev_widths[j] = 0;
  p.prev_sides[j].clear();
}

// About the bytes that write frame row `j`'s sidebar part when a scroll brought the row shown
// at `from` into its place.
std::uint64_t moved_side_cost(const ScreenPainter& p, std::size_t j, std::size_t from) {
  const std::string_view side = row_parts(p, j).side;
  const std::string_view shown = p.prev_sides[from];
  if (side == shown) return 0;
  const std::size_t lead = p.side_lead.size();
  const bool same_lead =
      lead > 0 && side.starts_with(p.side_lead) && shown.starts_with(p.side_lead);
  return side.size() - (same_lead ? lead : 0) + kCursorMoveBytes;
}

// About the bytes that write frame row `j`'s own text where the row it shows stays.
std::uint64_t kept_text_cost(const ScreenPainter& p, std::size_t j) {
  return same_text(p, j, j) ? 0 : row_parts(p, j).text.size() + kCursorMoveBytes;
}

// About the bytes a scroll costs that writing would not: a row it blanks that already showed
// its text has to be written again.
std::uint64_t blanked_cost(const ScreenPainter& p, std::size_t j) {
  const std::string_view text = row_parts(p, j).text;
  return !text.empty() && same_text(p, j, j) ? text.size() + kCursorMoveBytes : 0;
}

// The scroll of one region that saves the most writing: the rows [first, end) move up
// (`up`) or down by `by` rows.
struct ScrollPlan {
  bool up = true;
  std::size_t by = 0, first = 0, end = 0;
  std::uint64_t saved = 0;
};

// Per screen row, what writing it costs (`kept`), and the running sum of what blanking it
// costs (`blanked_before[j]`: rows before `j`), taken once for every move tried.
struct RowCosts {
  std::vector<std::uint64_t> kept, blanked_before;
  std::uint64_t blanked(std::size_t from, std::size_t to) const {
    return blanked_before[to] - blanked_before[from];
  }
};

// The rows from `top` on that the transcript's move up by `k` rows brings into place, and
// what that saves: the region runs from `top` to past the last such row (the rows below the
// transcript may have moved with it, and a line in progress may have become that row). It
// ends where the rows it moved saved the most over the rows below them it blanked (a row
// that matched by chance, such as a rule like the input box's, is not worth its row).
ScrollPlan plan_up(const ScreenPainter& p, const RowCosts& c, std::size_t top, std::size_t k) {
  const std::size_t rows = p.frame_rows.size();
  ScrollPlan best{true, k, top, top, 0};
  std::uint64_t saved = 0;
  const auto consider = [&](std::size_t i) {
    const std::uint64_t lost = c.blanked(i, std::min(i + k, rows));
    if (saved > lost && saved - lost > best.saved)
      best = {true, k, top, std::min(i + k, rows), saved - lost};
  };
  std::size_t i = top;
  while (i + k < rows && same_text(p, i, i + k)) {
    saved += c.kept[i++];
    consider(i);
  }
  if (i + k < rows && grown_text(p, i, i + k)) consider(i + 1);
  return best;
}

// The same for a move down by `k` rows: the rows from `top + k` on that show what stood `k`
// rows higher, the region ending past the last of them inside the transcript's area.
ScrollPlan plan_down(const ScreenPainter& p, const RowCosts& c, std::size_t top, std::size_t height,
                     std::size_t k) {
  std::size_t i = top + k;
  std::uint64_t saved = 0;
  while (i < height && same_text(p, i, i - k)) saved += c.kept[i++];
  const std::uint64_t lost = c.blanked(top, top + k);
  return {false, k, top, i, saved > lost ? saved - lost : 0};
}

// When the transcript moved by whole rows, scrolls the rows the terminal shows instead of
// writing them again: the move, up or down, that leaves the least to write, when it saves
// more than the scroll costs. Returns where the region scrolled ends (0: none).
std::size_t scroll_moved_rows(ScreenPainter& p, std::size_t top, std::size_t height) {
  const std::size_t rows = p.frame_rows.size();
  if (height <= top + 1 || height > rows) return 0;
  RowCosts c;
  c.kept.resize(rows);
  c.blanked_before.assign(rows + 1, 0);
  for (std::size_t j = 0; j < rows; ++j) {
    c.kept[j] = kept_text_cost(p, j);
    c.blanked_before[j + 1] = c.blanked_before[j] + blanked_cost(p, j);
  }
  ScrollPlan best;
  // The transcript's area may be short while the turn runs (the room below the line in
  // progress is the bottom's), so a move up can reach past it into the rows below.
  const auto take_best = [&](const ScrollPlan& plan) {
    if (plan.saved > best.saved) best = plan;
  };
  for (std::size_t k = 1; k + top < rows; ++k) take_best(plan_up(p, c, top, k));
  for (std::size_t k = 1; k + top < height; ++k) take_best(plan_down(p, c, top, height, k));
  // The scroll's own bytes, and the synchronized update it may bring.
  constexpr std::uint64_t kScrollBytes = 32;
  if (best.saved <= kScrollBytes) return 0;
  const std::size_t k = best.by;
  const std::size_t end = best.end;
  // A scroll moves the sidebar's parts with the text beside them, and those parts are
  // written again; rows left out of the region keep their parts and get their text
  // written instead. Moving up, the region starts where the two together cost least; moving
  // down, below it.
  std::size_t first = top;
  std::uint64_t least = 0;
  if (best.up) {
    std::uint64_t cost = 0;
    for (std::size_t j = top; j + k < end; ++j) cost += moved_side_cost(p, j, j + k);
    least = cost;
    for (std::size_t j = top; j + k < end; ++j) {
      cost = cost - moved_side_cost(p, j, j + k) + kept_text_cost(p, j);
      if (cost < least) {
        least = cost;
        first = j + 1;
      }
    }
  } else {
    for (std::size_t j = top + k; j < end; ++j) least += moved_side_cost(p, j, j - k);
    // Moving down, the rows the region blanks are written whole, their sidebar parts too;
    // rows left above the region keep their parts and get only their text written. The
    // region starts where the rows above it, the rows it blanks and the parts it moves cost
    // least together (below the sidebar's rows when the finished answer gives back its room).
    const auto blank_cost = [&](std::size_t j) {
      const RowParts r = row_parts(p, j);
      return r.text.size() + r.side.size() + kCursorMoveBytes;
    };
    std::uint64_t above = 0, blanked = 0, moved = least;
    for (std::size_t j = top; j < top + k; ++j) blanked += blank_cost(j);
    std::uint64_t fewest = blanked + moved;
    for (std::size_t f = top + 1; f + k < end; ++f) {
      // Row f - 1 leaves the region; row f - 1 + k is blanked instead of moved.
      above += c.kept[f - 1];
      blanked = blanked - blank_cost(f - 1) + blank_cost(f - 1 + k);
      moved -= moved_side_cost(p, f - 1 + k, f - 1);
      if (above + blanked + moved < fewest) {
        fewest = above + blanked + moved;
        first = f;
      }
    }
  }
  if (first + k >= end || best.saved <= least + kScrollBytes) return 0;
  p.output.append("\x1b[");
  push_decimal(first + 1, p.output);
  p.output.push_back(';');
  push_decimal(end, p.output);
  p.output.append("r\x1b[");
  if (k > 1) push_decimal(k, p.output);
  p.output.append(best.up ? "S\x1b[r" : "T\x1b[r");
  // Setting the region put the cursor home.
  p.cursor_row_sent = 0;
  p.cursor_col_sent = 0;
  const auto take = [&](std::size_t j, std::size_t src) {
    std::swap(p.prev_visible[j], p.prev_visible[src]);
    std::swap(p.prev_tails[j], p.prev_tails[src]);
    std::swap(p.prev_sides[j], p.prev_sides[src]);
    p.prev_widths[j] = p.prev_widths[src];
  };
  if (best.up) {
    for (std::size_t j = first; j + k < end; ++j) take(j, j + k);
    for (std::size_t j = end - k; j < end; ++j) fullscreen_forget_row(p, j);
  } else {
    for (std::size_t j = end; j-- > first + k;) take(j, j - k);
    for (std::size_t j = first; j < first + k; ++j) fullscreen_forget_row(p, j);
  }
  return end;
}

// The style in force at the end of a written row's text, for text appended after it.
void style_at_end(std::string_view written, std::string& out) {
  if (!holds_escape(written)) return;
  // A full reset ends every earlier style, but not a link, which only its own end closes.
  const std::size_t reset = written.rfind(kReset);
  if (reset == std::string_view::npos || written.find("\x1b]") != std::string_view::npos) {
    carry_escapes(written, out);
  } else {
    carry_escapes(written.substr(reset + kReset.size()), out);
  }
}

// Whether a character the terminal puts in a cell of its own starts at `i`, escapes passed
// over: not inside a UTF-8 sequence, not a mark that joins the character before it. The end
// of the row counts as one.
bool starts_cell(std::string_view row, std::size_t i) {
  while (i < row.size() && row[i] == '\x1b') i = fullscreen_detail::plain_escape_end(row, i);
  if (i >= row.size()) return true;
  if ((static_cast<unsigned char>(row[i]) & 0xC0) == 0x80) return false;
  return char_width(platform::decode_utf8_lenient(row, i)) > 0;
}

// How much of a row's new text the terminal already shows: the longest prefix shared with
// what it shows that ends outside an escape, before a character that takes a cell of its own
// in both. A combining mark at the end joins the character before it, so that character is
// written again with it.
std::size_t shared_prefix(std::string_view shown, std::string_view next) {
  const std::size_t n = std::min(shown.size(), next.size());
  std::size_t same = 0;
  while (same < n && shown[same] == next[same]) ++same;
  std::size_t cut = 0;
  std::size_t i = 0;
  while (i <= same) {
    if (starts_cell(shown, i) && starts_cell(next, i)) cut = i;
    if (i == same) break;
    if (shown[i] == '\x1b') {
      i = fullscreen_detail::plain_escape_end(shown, i);
    } else {
      (void)platform::decode_utf8_lenient(shown, i);
    }
  }
  return cut;
}

// Writes `next` at `row` from `column`, where the terminal shows `shown`: only what follows the
// start they share, in the style in force there, when that is shorter. Every written part that
// may leave a style open ends reset, whether or not it was cut: a row that leaves bold open (a
// message row) would otherwise bleed into the next. The cursor is left after the part.
// How much of the end of a row's new text the terminal already shows where it stands: the
// longest end the two share, when what changed before it is plain text of the same width in
// both (a figure that ticked), so that the end starts in the same column and the same style.
// It starts at a character of its own in both.
std::size_t shared_suffix(std::string_view shown, std::string_view next, std::size_t keep) {
  const std::size_t most = std::min(shown.size(), next.size()) - std::min(keep, shown.size());
  std::size_t n = 0;
  while (n < most && shown[shown.size() - 1 - n] == next[next.size() - 1 - n]) ++n;
  while (n > 0 && !(starts_cell(shown, shown.size() - n) && starts_cell(next, next.size() - n)))
    --n;
  if (n == 0) return 0;
  const std::string_view was = shown.substr(keep, shown.size() - n - keep);
  const std::string_view now = next.substr(keep, next.size() - n - keep);
  if (holds_escape(was) || holds_escape(now) || styled_width(was) != styled_width(now)) return 0;
  return n;
}

void write_part(ScreenPainter& p, std::size_t row, std::uint64_t column, std::string_view shown,
                const CutResult& next) {
  const std::size_t keep = shared_prefix(shown, next.kept);
  const std::size_t same_end = keep < next.kept.size() ? shared_suffix(shown, next.kept, keep) : 0;
  p.scratch.clear();
  if (keep < next.kept.size()) style_at_end(next.kept.substr(0, keep), p.scratch);
  std::size_t from = 0;
  if (keep > p.scratch.size()) {
    from = keep;
    move_cursor(p, row, column + styled_width(next.kept.substr(0, keep)));
  } else {
    p.scratch.clear();
    move_cursor(p, row, column);
  }
  // Writing over what the terminal shows is not an addition.
  if (from < shown.size()) p.appends_only = false;
  const std::size_t before = p.output.size();
  p.output.append(p.scratch);
  if (same_end > 0) {
    // The end stays as the terminal shows it; only what changed before it is written.
    const std::string_view written = next.kept.substr(0, next.kept.size() - same_end);
    p.output.append(written.substr(from));
    const std::string_view sent = std::string_view(p.output).substr(before);
    if (!sent.ends_with(kReset) && leaves_style(sent)) p.output.append(kReset);
    p.cursor_col_sent = column + styled_width(written);
    return;
  }
  p.output.append(next.kept.substr(from));
  const std::string_view sent = std::string_view(p.output).substr(before);
  if (!sent.empty() && !sent.ends_with(kReset) && (next.reset_needed || leaves_style(sent)))
    p.output.append(kReset);
  p.cursor_col_sent = column + next.columns;
}

// Whether screen row `j` needs only the sidebar's separator: its text is shown, nothing is
// shown right of the sidebar's column, and its sidebar part has no text.
bool separator_only(const ScreenPainter& p, std::size_t j, std::uint64_t side_col) {
  const RowParts r = row_parts(p, j);
  const std::string& vis = p.prev_visible[j];
  const std::string& tail = p.prev_tails[j];
  return r.side == p.side_lead && p.prev_sides[j].empty() && p.prev_widths[j] <= side_col &&
         r.text.size() == vis.size() + tail.size() && r.text.starts_with(vis) &&
         r.text.ends_with(tail);
}

// Writes the rows that differ from what the terminal shows. A row's own text and its sidebar
// part are written apart, each only when it changed, each from the first cell that differs
// (a line in progress that grew gets its new end, a figure that ticked its new digits); what
// an older, longer row left is erased, never covered with spaces. A row equal
// to the last visible part plus its cut-off tail is skipped without measuring it; a changed
// row whose visible part is the same is not written either.
std::size_t write_changed_rows(ScreenPainter& p, std::uint64_t columns) {
  const std::size_t rows = p.frame_rows.size();
  std::size_t written = 0;
  const std::uint64_t side_col = p.side_column;
  for (std::size_t i = 0; i < rows; ++i) {
    const RowParts r = row_parts(p, i);
    std::string& vis = p.prev_visible[i];
    std::string& tail = p.prev_tails[i];
    std::string& side_shown = p.prev_sides[i];
    std::uint64_t& width = p.prev_widths[i];
    const bool side_same = r.side == side_shown;
    bool text_same = r.text.size() == vis.size() + tail.size() && r.text.starts_with(vis) &&
                     r.text.ends_with(tail);
    if (text_same && side_same) continue;
    ++written;
    bool cleared_right = false;
    // Nothing is shown right of the sidebar's column (a row scrolled in blank, or never used).
    const bool right_blank = side_shown.empty() && width <= side_col;
    const std::uint64_t old_width = width;
    CutResult cut;
    if (!text_same) {
      cut = cut_styled_row(r.text, r.side.empty() ? columns : side_col);
      tail.assign(r.text.substr(cut.kept.size()));
      text_same = cut.kept == vis;
    }
    if (!text_same) {
      write_part(p, i, 0, vis, cut);
      if (r.side.empty()) {
        if (width > cut.columns || !side_shown.empty()) {
          p.output.append("\x1b[K");
          p.appends_only = false;
          cleared_right = true;
        }
      } else if (std::min(width, side_col) > cut.columns) {
        p.output.append("\x1b[");
        push_decimal(std::min(width, side_col) - cut.columns, p.output);
        p.output.push_back('X');
        p.appends_only = false;
      }
      width = cut.columns;
      vis.assign(cut.kept);
    }
    if (side_same && !cleared_right) continue;
    if (r.side.empty()) {
      if (!cleared_right) {
        move_cursor(p, i, std::max(width, side_col));
        p.output.append("\x1b[K");
        p.appends_only = false;
      }
    } else if (right_blank && !cleared_right && !p.side_lead.empty() &&
               r.side.starts_with(p.side_lead)) {
      // A blank right part (a row scrolled in): the spaces of the separator are there already.
      move_cursor(p, i, side_col + 1);
      p.output.append(p.sidebar_style);
      p.output.append("\u2502");
      const std::string_view piece = r.side.substr(p.side_lead.size());
      // The rows below that want only the separator on a blank right part (the room a scroll
      // brought in) get it in the same style, one row down each.
      if (piece.empty()) {
        for (std::size_t j = i + 1; j < rows && separator_only(p, j, side_col); ++j) {
          p.output.append("\b\n\u2502");
          p.prev_sides[j].assign(p.side_lead);
          p.cursor_row_sent = j;
          ++written;
        }
      }
      if (!p.sidebar_style.empty()) p.output.append(kReset);
      p.cursor_col_sent = side_col + 2;
      if (!piece.empty() && columns > side_col + kSeparatorColumns) {
        p.output.push_back(' ');
        p.cursor_col_sent = side_col + kSeparatorColumns;
        write_part(p, i, side_col + kSeparatorColumns, {},
                   cut_styled_row(piece, columns - side_col - kSeparatorColumns));
      }
    } else {
      // The separator is the same on every row: after a scroll only the sidebar's text moved.
      const std::string_view lead = p.side_lead;
      const bool same_lead = !cleared_right && !lead.empty() && r.side.starts_with(lead) &&
                             side_shown.starts_with(lead);
      const std::uint64_t from = side_col + (same_lead ? kSeparatorColumns : 0);
      const std::string_view piece = same_lead ? r.side.substr(lead.size()) : r.side;
      const std::string_view shown = same_lead ? std::string_view(side_shown).substr(lead.size())
                                               : std::string_view(side_shown);
      const std::uint64_t room = columns > from ? columns - from : 0;
      const CutResult part = cut_styled_row(piece, room);
      write_part(p, i, from, shown, part);
      // What the terminal shows from `from` on: the old part, or the end of a row that ran
      // on into the sidebar's columns. Nothing is left to erase when it was no wider.
      const std::uint64_t shown_columns = side_shown.empty()
                                              ? (old_width > from ? old_width - from : 0)
                                              : cut_styled_row(shown, room).columns;
      if (from + part.columns < columns && !right_blank && shown_columns > part.columns) {
        p.output.append("\x1b[K");
        p.appends_only = false;
      }
    }
    side_shown.assign(r.side);
  }
  return written;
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
  sb.lines.push_back(line);
  const std::uint32_t n = count_rows(line, sb.wrap_width);
  sb.row_counts.push_back(n);
  ++sb.generation;
  sb.total_rows += n;
  // A view scrolled back keeps showing the same rows.
  if (sb.scroll_offset != 0) sb.scroll_offset += n;
  while (sb.lines.size() > kScrollbackLineCap) {
    sb.lines.pop_front();
    sb.total_rows -= sb.row_counts.front();
    sb.row_counts.pop_front();
    sb.scroll_offset = std::min(sb.scroll_offset, sb.total_rows);
  }
}

void rewrite_lines(Scrollback& sb, const std::function<void(std::string&)>& change) {
  LineStore made;
  std::string line;
  for (std::string_view was : sb.lines) {
    line.assign(was);
    change(line);
    made.push_back(line);
  }
  sb.lines = std::move(made);
  ++sb.generation;
}

void set_scroll_offset(Scrollback& sb, std::uint64_t offset) {
  offset = std::min(offset, sb.total_rows);
  if (offset == sb.scroll_offset) return;
  sb.scroll_offset = offset;
  ++sb.generation;
}

std::uint64_t plan_stream_room(StreamRoom& room, const StreamRoomInputs& in) {
  const bool same_layout = room.held && room.columns == in.columns && room.screen_rows == in.rows &&
                           room.width == in.width;
  std::uint64_t kept = 0;
  if (in.streaming && same_layout) {
    const std::uint64_t free = in.rows > in.bottom + 1 ? in.rows - in.bottom - 1 : 0;
    // A transcript shorter than its area leaves blank rows above it: the answer may as well
    // stream down into them, so the transcript does not move until it fills the screen.
    const std::uint64_t area = in.rows > in.bottom ? in.rows - in.bottom : 0;
    const std::uint64_t blank = area > in.transcript_rows ? area - in.transcript_rows : 0;
    const std::uint64_t most =
        std::max(in.beside_sidebar ? free / 2 : std::min(kStreamRoomStep - 1, free / 4),
                 std::min(blank, free));
    const std::uint64_t before = room.rows + room.bottom;
    const std::uint64_t now = in.bottom + in.added;
    kept = before >= now ? std::min(before - now, most) : most;
  }
  room = StreamRoom{kept, in.bottom, in.columns, in.rows, in.width, in.streaming};
  return kept;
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

  // Where each row's own text ends and its sidebar part begins: a row the selection or the
  // top row's overlays rewrote is one piece across the screen.
  p.row_text_ends.resize(R);
  p.row_side_starts.resize(R);
  const bool split = sidebar && p.selection_state == 0;
  for (std::size_t i = 0; i < R; ++i) {
    const bool whole = !split || (i == 0 && p.saved_top_row);
    p.row_text_ends[i] = whole ? p.frame_rows[i].size() : p.row_text_lengths[i];
    p.row_side_starts[i] = whole ? p.frame_rows[i].size() : p.row_base_lengths[i];
  }
  // The sidebar's column moved: every row is written again from a clear screen.
  if (p.side_column != frame_w) p.full_redraw = true;
  p.side_column = frame_w;

  p.output.clear();
  p.output.append(kSyncBegin);
  const bool queued_in_frame = !p.queued_in_frame.empty();
  p.output.append(p.queued_in_frame);
  p.queued_in_frame.clear();
  bool whole_update = queued_in_frame;
  // Where the cursor rests between frames (the input's place), and where in the output a save
  // of it would go: a frame that ends there again goes back by restoring it.
  const std::size_t save_at = p.output.size();
  const std::pair rest(p.cursor_row_sent, p.cursor_col_sent);
  bool restorable = true;
  if (p.full_redraw || p.prev_widths.size() != R || p.prev_visible.size() != R) {
    restorable = false;
    p.output.append("\x1b[H\x1b[2J");
    p.cursor_row_sent = 0;
    p.cursor_col_sent = 0;
    p.prev_visible.assign(R, std::string());
    p.prev_tails.assign(R, std::string());
    p.prev_sides.assign(R, std::string());
    p.prev_widths.assign(R, 0);
    p.full_redraw = false;
    whole_update = true;
  } else if (!reused) {
    const std::size_t before = p.output.size();
    // The rows below the transcript may have moved by other rows than it (a turn's working
    // line and tip come and go): a second region below the first may move them.
    if (const std::size_t end = scroll_moved_rows(p, p.saved_top_row ? 1 : 0, H); end != 0)
      (void)scroll_moved_rows(p, end, R);
    whole_update = whole_update || p.output.size() != before;
  }
  // A frame that changes two rows at most without moving any (the line in progress and the
  // working line's second), or that only adds text where the terminal showed none (a
  // streamed answer's words), shows nothing torn: a part of it shown a moment early is what
  // a slower stream would have shown. It goes without the synchronized update around it.
  p.appends_only = true;
  const std::size_t rows_written = write_changed_rows(p, C);
  whole_update = (rows_written > 2 && !p.appends_only) || whole_update;
  if (R > 0) {
    const std::uint64_t below =
        view.cursor_row > p.bottom_skipped ? view.cursor_row - p.bottom_skipped : 0;
    const std::size_t moved_at = p.output.size();
    move_cursor(p, std::min(R - 1, H + below), view.cursor_column);
    // Saving the cursor at the frame's start and restoring it (ESC 7, ESC 8) costs four
    // bytes: less than most moves back to the input from the line in progress.
    constexpr std::size_t kSaveRestoreBytes = 4;
    if (restorable && std::pair(p.cursor_row_sent, p.cursor_col_sent) == rest &&
        p.output.size() - moved_at > kSaveRestoreBytes) {
      p.output.resize(moved_at);
      p.output.append(kRestoreCursor);
      p.output.insert(save_at, kSaveCursor);
    }
  }
  if (p.output.size() <= kSyncBegin.size()) {
    p.output.clear();
  } else if (whole_update) {
    p.output.append(kSyncEnd);
  } else {
    p.output.erase(0, kSyncBegin.size());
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

void move_cursor(ScreenPainter& p, std::uint64_t row, std::uint64_t column) {
  if (p.cursor_row_sent == row && p.cursor_col_sent == column) return;
  // The shortest move that names its column: a streamed answer is mostly moves, and the
  // painter never writes past a row's end, so the row the cursor is on is known. The
  // terminal is raw (no output processing): a line feed only moves down, and the scroll
  // region is the whole screen between frames' scrolls, so it never scrolls here.
  const bool below = row == p.cursor_row_sent + 1 && row < p.rows;
  // Not from the last column, where a terminal holds the cursor for the wrap to come.
  const bool inside = p.cursor_col_sent < p.columns;
  if (below && column == 0) {
    p.output.append("\r\n");
  } else if (below && inside && column == p.cursor_col_sent) {
    p.output.push_back('\n');
  } else if (below && inside && column + 1 == p.cursor_col_sent) {
    p.output.append("\b\n");
  } else if (row == p.cursor_row_sent) {
    if (column == 0) {
      p.output.push_back('\r');
    } else {
      p.output.append("\x1b[");
      push_decimal(column + 1, p.output);
      p.output.push_back('G');
    }
  } else {
    p.output.append("\x1b[");
    push_decimal(row + 1, p.output);
    if (column != 0) {
      p.output.push_back(';');
      push_decimal(column + 1, p.output);
    }
    p.output.push_back('H');
  }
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
