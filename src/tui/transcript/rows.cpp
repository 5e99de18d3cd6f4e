// The transcript's pending rows: notices, the answer's lines, the flash line.
#include "tui/transcript/rows.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/lang/lang.h"
#include "core/session/signature.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "tui/app/screen.h"
#include "tui/term/fold.h"

namespace vx::tui {

namespace {

std::uint64_t total_rows(const App& app) {
  return app.transcript.rows_handed + app.transcript.pending_rows.size();
}

}  // namespace

void push_styled_row(App& app, std::string_view text, StyleSlot slot) {
  std::string row = app.screen.theme.style(slot);
  platform::push_terminal_safe(text, row);
  row += app.screen.theme.reset;
  app.transcript.pending_rows.push_back(std::move(row));
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
}

bool last_row_blank(const App& app) {
  return app.transcript.pending_rows.empty() ? app.transcript.last_row_empty
                                             : app.transcript.pending_rows.back().empty();
}

void push_separator(App& app) {
  if (!last_row_blank(app)) app.transcript.pending_rows.emplace_back();
}

namespace {

void write_notice(App& app, std::string_view text, StyleSlot slot) {
  if (app.transcript.last_notice && *app.transcript.last_notice == text &&
      app.transcript.last_notice_rows == total_rows(app)) {
    return;
  }
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string row;
    const std::size_t dash = line.find(" — ");
    if (first && slot == StyleSlot::warn && dash != std::string_view::npos) {
      row += app.screen.theme.style(StyleSlot::warn);
      platform::push_terminal_safe(line.substr(0, dash), row);
      row += app.screen.theme.reset;
      row += app.screen.theme.style(StyleSlot::dim);
      platform::push_terminal_safe(line.substr(dash), row);
      row += app.screen.theme.reset;
    } else {
      row += app.screen.theme.style(slot);
      platform::push_terminal_safe(line, row);
      row += app.screen.theme.reset;
    }
    app.transcript.pending_rows.push_back(std::move(row));
    first = false;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  app.transcript.last_notice = std::string(text);
  app.transcript.last_notice_rows = total_rows(app);
}

}  // namespace

void push_notice(App& app, std::string_view text, StyleSlot slot) {
  // An answer being written is never split by a notice.
  if (!app.turn.answer.empty()) {
    app.transcript.deferred.push_back({std::string(text), slot});
    return;
  }
  write_notice(app, text, slot);
}

void begin_command_answer(App& app) {
  app.transcript.last_notice.reset();
}

void push_notice_at_break(App& app, std::string_view text, StyleSlot slot) {
  std::vector<DeferredNotice> waiting = std::exchange(app.transcript.deferred, {});
  for (const auto& n : waiting) write_notice(app, n.text, n.slot);
  write_notice(app, text, slot);
}

void flush_pending_rows(App& app) {
  std::vector<std::string> lines = take_answer_lines(app);
  if (lines.empty()) return;
  if (!app.transcript.answer_last && app.transcript.separate_next && !last_row_blank(app)) {
    app.transcript.pending_rows.emplace_back();
  }
  for (auto& line : lines) app.transcript.pending_rows.push_back(std::move(line));
  app.transcript.answer_last = true;
  app.transcript.separate_next = true;
}

void log_answer_so_far(App& app) {
  const std::string_view whole = app.turn.answer.view();
  if (app.turn.answer_logged > whole.size()) app.turn.answer_logged = 0;
  if (app.turn.answer_logged < whole.size())
    log_answer_text(app, whole.substr(app.turn.answer_logged),
                    {app.turn.answer_hold.under_goal, app.turn.answer_hold.paced_loop});
  app.turn.answer_logged = whole.size();
}

StreamedText scan_answer_for_check(App& app) {
  log_answer_so_far(app);
  app.turn.answer_logged = 0;
  StreamedText answer = std::move(app.turn.answer);
  app.turn.answer.clear();
  std::vector<DeferredNotice> waiting = std::move(app.transcript.deferred);
  app.transcript.deferred.clear();
  for (const auto& n : waiting) push_notice(app, n.text, n.slot);
  return answer;
}

void show_flash(App& app, std::string_view text, platform::MonoTime now) {
  const std::string_view shown = core::translate(text);
  if (!app.screen.full_screen) {
    push_notice(app, shown, StyleSlot::dim);
    return;
  }
  app.screen.flash = std::string(shown);
  app.screen.flash_until = now + std::chrono::seconds(4);
}

// ---- Frame rows and window frames ----

namespace {

void append_spaces(std::string& row, std::size_t n) {
  row.append(n, ' ');
}

void append_repeat(std::string& row, std::string_view piece, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) row.append(piece);
}

std::size_t text_columns_of(std::string_view text) {
  std::size_t cols = 0;
  for (std::size_t i = 0; i < text.size();) {
    cols += static_cast<std::size_t>(char_width(platform::decode_utf8_lenient(text, i)));
  }
  return cols;
}

// Unicode tag characters (U+E0000..U+E007F) are UTF-8 F3 A0 80..81 xx.
bool tag_at(std::string_view text, std::size_t i) {
  return i + 3 < text.size() && static_cast<unsigned char>(text[i]) == 0xF3 &&
         static_cast<unsigned char>(text[i + 1]) == 0xA0 &&
         (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0x80;
}

}  // namespace

std::string& next_frame_row(FrameRows& f) {
  if (f.index == f.rows.size()) {
    f.rows.emplace_back();
    f.rows.back().reserve(256);
  }
  std::string& row = f.rows[f.index++];
  row.clear();
  return row;
}

void frame_top_border(const Theme& theme, FrameRows& f, std::size_t width, std::string_view title,
                      std::string_view right_label) {
  std::string& row = next_frame_row(f);
  const std::size_t inner = width >= 2 ? width - 2 : 0;
  row += theme.style(StyleSlot::dim);
  row += "┌";
  std::size_t used = push_fitted(" ", inner, row);
  row += theme.style(StyleSlot::prompt);
  used += push_fitted(title, inner - used, row);
  row += theme.style(StyleSlot::dim);
  used += push_fitted(" ", inner - used, row);
  const std::size_t w = text_columns_of(right_label);
  if (!right_label.empty() && used + w + 2 < inner) {
    append_repeat(row, "─", inner - used - w - 2);
    row += ' ';
    row += right_label;
    row += ' ';
  } else {
    append_repeat(row, "─", inner - used);
  }
  row += "┐";
  row += theme.reset;
}

void frame_text_row(std::string_view text, StyleSlot slot, const Theme& theme, std::size_t width,
                    FrameRows& f) {
  std::string& row = next_frame_row(f);
  const std::size_t inner = width >= 4 ? width - 4 : 0;
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  row += theme.style(slot);
  const std::size_t used = push_fitted(text, inner, row);
  row += theme.style(StyleSlot::dim);
  frame_row_end(inner - used, theme, row);
}

void frame_bottom_border(const Theme& theme, std::size_t width, std::string_view left,
                         std::string_view right, FrameRows& f) {
  std::string& row = next_frame_row(f);
  row += theme.style(StyleSlot::dim);
  row += left;
  append_repeat(row, "─", width >= 2 ? width - 2 : 0);
  row += right;
  row += theme.reset;
}

void frame_dim_text_row(std::size_t width, std::string_view text, const Theme& theme,
                        FrameRows& f) {
  std::string& row = next_frame_row(f);
  const std::size_t inner = width >= 4 ? width - 4 : 0;
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  const CutResult cut = cut_styled_row(text, inner);
  std::size_t used = cut.columns;
  if (cut.kept.size() == text.size()) {
    row += text;
  } else {
    const CutResult shorter = cut_styled_row(text, inner > 0 ? inner - 1 : 0);
    row += shorter.kept;
    if (inner > 0) row += "…";
    used = shorter.columns + (inner > 0 ? 1 : 0);
  }
  row += theme.reset;
  frame_row_end(inner - std::min(used, inner), theme, row);
}

std::string& frame_field_start(std::size_t width, std::string_view label, bool focused,
                               const Theme& theme, FrameRows& f) {
  std::string& row = next_frame_row(f);
  const std::size_t column = std::min<std::size_t>(width >= 4 ? width - 4 : 0, 8);
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  row += theme.style(focused ? StyleSlot::prompt : StyleSlot::dim);
  const std::size_t used = push_fitted(label, column, row);
  append_spaces(row, column - used);
  row += theme.style(StyleSlot::text);
  return row;
}

std::size_t list_top_in_view(std::size_t top, std::size_t selected, std::size_t count,
                             std::size_t page) {
  page = std::max<std::size_t>(page, 1);
  top = std::min({top, count > page ? count - page : 0, selected});
  return selected >= top + page ? selected - page + 1 : top;
}

std::string& frame_list_row_start(const Theme& theme, bool selected, FrameRows& f) {
  std::string& row = next_frame_row(f);
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  if (selected) {
    row += theme.style(StyleSlot::selected);
    row += theme.style(StyleSlot::prompt);
    row += "› ";
  } else {
    row += theme.style(StyleSlot::text);
    row += "  ";
  }
  return row;
}

void frame_row_end(std::size_t spaces, const Theme& theme, std::string& row) {
  row += theme.style(StyleSlot::dim);
  append_spaces(row, spaces);
  row += " │";
  row += theme.reset;
}

bool move_list_selection(KeyKind kind, std::size_t count, std::size_t& selected) {
  switch (kind) {
    case KeyKind::Up:
      if (selected > 0) --selected;
      return true;
    case KeyKind::Down:
      if (selected + 1 < count) ++selected;
      return true;
    case KeyKind::Home:
      selected = 0;
      return true;
    case KeyKind::End:
      selected = count == 0 ? 0 : count - 1;
      return true;
    default:
      return false;
  }
}

bool move_paged_selection(KeyKind kind, std::size_t count, std::size_t page,
                          std::size_t& selected) {
  const std::size_t last = count == 0 ? 0 : count - 1;
  page = std::max<std::size_t>(page, 1);
  auto back = [&](std::size_t by) { return selected > by ? selected - by : 0; };
  switch (kind) {
    case KeyKind::PageUp:
      selected = back(page);
      return true;
    case KeyKind::PageDown:
      selected = std::min(selected + page, last);
      return true;
    case KeyKind::WheelBack:
      selected = back(3);
      return true;
    case KeyKind::WheelForward:
      selected = std::min(selected + 3, last);
      return true;
    default:
      return move_list_selection(kind, count, selected);
  }
}

std::size_t push_confirm_choice(const ConfirmChoice& choice, const Theme& theme,
                                std::size_t columns, std::string_view subject, std::string& row) {
  std::size_t used = 0;
  auto fit = [&](std::string_view text) { used += push_fitted(text, columns - used, row); };
  const std::size_t n = choice.label.size();
  row += theme.style(StyleSlot::error);
  fit(choice.label);
  fit(" «");
  const std::size_t room = columns > 2 * n + 22 ? columns - (2 * n + 22) : 0;
  used += push_fitted(subject, std::min(room, columns - used), row);
  fit("»?");
  for (int b = 0; b < 2; ++b) {
    const bool chosen = (b == 0) == choice.action;
    row += theme.style(StyleSlot::dim);
    fit("  ");
    row += theme.reset;
    if (chosen) {
      row += theme.style(StyleSlot::selected);
      row += theme.style(StyleSlot::prompt);
    } else {
      row += theme.style(StyleSlot::dim);
    }
    fit("[ ");
    fit(b == 0 ? std::string_view(choice.label) : std::string_view("cancel"));
    fit(" ]");
    row += theme.reset;
  }
  row += theme.style(StyleSlot::dim);
  if (columns - used >= 25) fit("  ←/→ choose · Enter");
  return used;
}

void frame_key_row(const ConfirmChoice& choice, const Theme& theme, std::size_t width,
                   std::string_view subject, FrameRows& f) {
  std::string& row = next_frame_row(f);
  const std::size_t inner = width >= 4 ? width - 4 : 0;
  row += theme.style(StyleSlot::dim);
  row += "│ ";
  const std::size_t used = push_confirm_choice(choice, theme, inner, subject, row);
  frame_row_end(inner - used, theme, row);
}

// ---- The segment writer ----

namespace {

// The piece appended since `from` is treated as one segment push.
void settle_piece(SegmentWriter& w, std::size_t from) {
  std::string& row = *w.row;
  const std::string_view piece = std::string_view(row).substr(from);
  const WidthCut cut = cut_to_width(piece, w.budget);
  if (cut.prefix.size() == piece.size()) {
    w.budget -= cut.columns;
    return;
  }
  if (w.rollback) {
    row.resize(w.mark_bytes);
    w.budget = w.mark_budget;
    w.full = true;
    return;
  }
  row.resize(from + cut.prefix.size());
  w.budget -= cut.columns;
}

}  // namespace

void push_segment(SegmentWriter& w, std::string_view text) {
  if (w.full) return;
  const std::size_t from = w.row->size();
  w.row->append(text);
  settle_piece(w, from);
}

void push_segment_decimal(SegmentWriter& w, std::uint64_t value) {
  if (w.full) return;
  const std::size_t from = w.row->size();
  push_decimal(value, *w.row);
  settle_piece(w, from);
}

void push_segment_tokens(SegmentWriter& w, std::uint64_t count) {
  if (w.full) return;
  const std::size_t from = w.row->size();
  push_token_count(count, *w.row);
  settle_piece(w, from);
}

void push_segment_duration(SegmentWriter& w, std::chrono::nanoseconds d) {
  if (w.full) return;
  const std::size_t from = w.row->size();
  push_duration_short(d, *w.row);
  settle_piece(w, from);
}

void push_segment_safe(SegmentWriter& w, std::string_view text) {
  if (w.full) return;
  const std::size_t from = w.row->size();
  push_shown_text(text, *w.row);
  settle_piece(w, from);
}

bool open_segment(SegmentWriter& w) {
  if (w.full) return false;
  w.rollback = true;
  w.mark_bytes = w.row->size();
  w.mark_budget = w.budget;
  push_segment(w, " · ");
  return !w.full;
}

// ---- Small formatters ----

void format_elapsed_hms(std::uint64_t ms, std::string& out) {
  const std::uint64_t h = ms / 3'600'000, m = (ms / 60'000) % 60, s = (ms / 1000) % 60;
  auto two = [&](std::uint64_t v) {
    if (v < 10) out += '0';
    push_decimal(v, out);
  };
  if (h > 0) {
    push_decimal(h, out);
    out += 'h';
    two(m);
    out += 'm';
  } else if (m > 0) {
    push_decimal(m, out);
    out += 'm';
    two(s);
    out += 's';
  } else {
    push_decimal(s, out);
    out += 's';
  }
}

std::size_t field_scroll_start(std::string_view text, std::size_t cursor, std::size_t columns) {
  if (cursor == 0) return 0;
  cursor = std::min(cursor, text.size());
  std::size_t w = text_columns_of(text.substr(0, cursor));
  std::size_t i = 0;
  while (w > columns && i < cursor) {
    w -= static_cast<std::size_t>(char_width(platform::decode_utf8_lenient(text, i)));
  }
  return i;
}

void push_token_count(std::uint64_t count, std::string& out) {
  core::session::format_token_count(out, count);
}

void push_duration_short(std::chrono::nanoseconds d, std::string& out) {
  const auto ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count(), 0));
  if (ms < 100) {
    push_decimal(ms, out);
    out += "ms";
  } else if (ms < 10'000) {
    push_decimal(ms / 1000, out);
    out += '.';
    push_decimal(ms % 1000 / 100, out);
    out += 's';
  } else {
    push_decimal(ms / 1000, out);
    out += 's';
  }
}

std::string_view translate_ui(std::string_view english) {
  return core::translate(english);
}

void push_shown_text(std::string_view text, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!tag_at(text, i)) continue;
    platform::push_terminal_safe(text.substr(start, i - start), out);
    std::size_t j = i;
    push_code_point_escape(platform::decode_utf8_lenient(text, j), out);
    start = j;
    i = j - 1;
  }
  platform::push_terminal_safe(text.substr(start), out);
}

void push_code_point_escape(char32_t cp, std::string& out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += "<U+";
  const int top = cp > 0xFFFFF ? 20 : cp > 0xFFFF ? 16 : 12;
  for (int shift = top; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  out += '>';
}

// ---- The question window's rows ----

std::string& question_row_start(const Theme& theme, FrameRows& f) {
  std::string& row = next_frame_row(f);
  row += theme.style(StyleSlot::prompt);
  row += "▌ ";
  row += theme.reset;
  return row;
}

namespace {

// Calls row(line, start, end) for every folded row of the text, split at line
// feeds; stops when it returns false.
template <typename Fn>
void each_text_row(std::string_view text, std::size_t width, Fn&& row) {
  const std::size_t w = std::max<std::size_t>(width, 1);
  std::size_t pos = 0;
  bool go = true;
  while (go) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    fold_line(line, w, [&](std::size_t s, std::size_t e, std::size_t) {
      if (go) go = row(line.substr(s, e - s));
    });
    if (nl == text.size()) break;
    pos = nl + 1;
  }
}

}  // namespace

std::size_t text_folded_rows(std::string_view text, std::size_t width) {
  std::size_t n = 0;
  each_text_row(text, width, [&](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

void question_text_rows(std::string_view text, std::size_t most, std::size_t width,
                        const Theme& theme, FrameRows& f) {
  const std::size_t fw = std::max<std::size_t>(width >= 2 ? width - 2 : 0, 1);
  const std::size_t total = text_folded_rows(text, fw);
  std::size_t n = 0;
  const std::string_view bold = theme.colours() ? "\x1b[1m" : "";
  each_text_row(text, fw, [&](std::string_view piece) {
    if (n == most) return false;
    std::string& row = question_row_start(theme, f);
    row += n == 0 ? "? " : "  ";
    row += bold;
    if (n + 1 == most && total > most) {
      row += cut_to_width(piece, fw > 0 ? fw - 1 : 0).prefix;
      row += "…";
    } else {
      row += piece;
    }
    row += theme.reset;
    ++n;
    return true;
  });
}

}  // namespace vx::tui
