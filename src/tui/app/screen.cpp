// The App's renderers: the answer, the whole-text log and the display.
#include "tui/app/screen.h"

#include <algorithm>
#include <deque>

#include "platform/text.h"
#include "tui/fold.h"
#include "tui/terminal.h"

namespace vx::tui {

// A plain renderer and a whole-screen display stand here until the Markdown
// renderer and the frame painter take their place.
struct ScreenParts {
  std::string pending;             // the answer's line still arriving
  std::vector<std::string> lines;  // finished answer lines
  std::string preview;
  std::size_t width = 80;

  std::deque<std::string> log;  // whole texts, kind-tagged by a first byte

  std::deque<std::string> transcript;
  std::vector<std::string> shown;  // the screen's rows as last painted
  std::uint64_t cursor_row = 0, cursor_column = 0;
  std::uint16_t columns = 80, rows = 24;
  bool full_redraw = true;
  std::string title;  // the title escape to send with the next paint
};

void ScreenPartsDelete::operator()(ScreenParts* p) const { delete p; }

void make_screen_parts(App& app) {
  app.screen.reset(new ScreenParts);
  app.screen->columns = app.columns;
  app.screen->rows = app.rows;
  app.screen->width = std::max<std::size_t>(app.wrap_width, 8);
}

namespace {

void commit_line(ScreenParts& s, const Theme& theme) {
  std::string row = theme.style(StyleSlot::text);
  platform::push_terminal_safe(s.pending, row);
  row += theme.reset;
  s.lines.push_back(std::move(row));
  s.pending.clear();
}

}  // namespace

void answer_push(App& app, std::string_view text) {
  ScreenParts& s = *app.screen;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      s.pending.append(text.substr(pos));
      break;
    }
    s.pending.append(text.substr(pos, nl - pos));
    if (!s.pending.empty() && s.pending.back() == '\r') s.pending.pop_back();
    commit_line(s, app.theme);
    pos = nl + 1;
  }
}

std::vector<std::string> take_answer_lines(App& app) {
  std::vector<std::string> out = std::move(app.screen->lines);
  app.screen->lines.clear();
  return out;
}

void answer_finish(App& app) {
  if (!app.screen->pending.empty()) commit_line(*app.screen, app.theme);
}

std::string_view answer_preview(App& app) {
  ScreenParts& s = *app.screen;
  s.preview.clear();
  if (s.pending.empty()) return {};
  s.preview = app.theme.style(StyleSlot::text);
  platform::push_terminal_safe(s.pending, s.preview);
  s.preview += app.theme.reset;
  return s.preview;
}

void answer_set_width(App& app, std::size_t width) { app.screen->width = std::max<std::size_t>(width, 8); }

void log_whole(App& app, std::uint8_t kind, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  std::string entry(1, static_cast<char>(kind));
  platform::push_terminal_safe(text, entry);
  app.screen->log.push_back(std::move(entry));
}

void log_answer_text(App& app, std::string_view text) { log_whole(app, kLogAnswer, text); }

void screen_resize(App& app, std::uint16_t columns, std::uint16_t rows) {
  ScreenParts& s = *app.screen;
  if (s.columns == columns && s.rows == rows) return;
  s.columns = columns;
  s.rows = rows;
  s.full_redraw = true;
}

std::string screen_paint(App& app, const FrameInput& frame) {
  ScreenParts& s = *app.screen;
  for (const auto& r : frame.new_rows) s.transcript.push_back(r);
  while (s.transcript.size() > 20000) s.transcript.pop_front();
  const std::size_t height = std::max<std::uint16_t>(s.rows, 1);
  const std::size_t width = std::max<std::uint16_t>(s.columns, 1);
  std::size_t bottom = std::min(frame.bottom_rows.size(), height);
  if (!frame.full_height && bottom == height && height > 1) bottom = height - 1;
  const std::size_t top_rows = height - bottom;
  // The transcript's last rows, folded at the width.
  std::vector<std::string> rows;
  std::vector<std::string> folded;
  for (auto it = s.transcript.rbegin(); it != s.transcript.rend() && folded.size() < top_rows;
       ++it) {
    std::vector<std::string> parts;
    std::string_view rest = *it;
    std::string carry;
    do {
      const CutResult cut = cut_styled_row(rest, width);
      std::string row = carry;
      row.append(cut.kept);
      if (cut.reset_needed) row += "\x1b[0m";
      carry.clear();
      carry_escapes(cut.kept, carry);
      parts.push_back(std::move(row));
      if (cut.kept.empty()) break;
      rest.remove_prefix(cut.kept.size());
    } while (!rest.empty());
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) folded.push_back(std::move(*p));
  }
  while (folded.size() > top_rows) folded.pop_back();
  for (std::size_t i = folded.size(); i < top_rows; ++i) rows.emplace_back();
  for (auto it = folded.rbegin(); it != folded.rend(); ++it) rows.push_back(std::move(*it));
  for (std::size_t i = 0; i < bottom; ++i) {
    const CutResult cut = cut_styled_row(frame.bottom_rows[i], width);
    std::string row(cut.kept);
    if (cut.reset_needed) row += "\x1b[0m";
    rows.push_back(std::move(row));
  }
  const std::uint64_t cur_row = top_rows + std::min<std::uint64_t>(frame.cursor_row, bottom ? bottom - 1 : 0);
  const std::uint64_t cur_col = std::min<std::uint64_t>(frame.cursor_column, width - 1);
  std::string out;
  if (!s.title.empty()) {
    out = std::move(s.title);
    s.title.clear();
  }
  if (!s.full_redraw && rows == s.shown && cur_row == s.cursor_row && cur_col == s.cursor_column) {
    return out;
  }
  out += "\x1b[?2026h";
  if (s.full_redraw) out += "\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!s.full_redraw && i < s.shown.size() && s.shown[i] == rows[i]) continue;
    out += "\x1b[";
    push_decimal(i + 1, out);
    out += ";1H\x1b[2K";
    out += rows[i];
  }
  out += "\x1b[";
  push_decimal(cur_row + 1, out);
  out += ';';
  push_decimal(cur_col + 1, out);
  out += "H\x1b[?2026l";
  s.shown = std::move(rows);
  s.cursor_row = cur_row;
  s.cursor_column = cur_col;
  s.full_redraw = false;
  return out;
}

void screen_take_rows(App& app, std::span<const std::string> rows) {
  for (const auto& r : rows) app.screen->transcript.push_back(r);
}

void screen_set_title(App& app, std::string_view title) {
  app.screen->title = "\x1b]0;";
  app.screen->title.append(title);
  app.screen->title += "\x07";
}

std::string screen_leave(App& app) {
  std::string out(kLeaveFullScreen);
  for (const auto& line : app.screen->transcript) {
    out += line;
    out += "\r\n";
  }
  screen_forget(app);
  return out;
}

void screen_forget(App& app) {
  app.screen->shown.clear();
  app.screen->full_redraw = true;
}

std::vector<std::string> screen_transcript(const App& app) {
  return {app.screen->transcript.begin(), app.screen->transcript.end()};
}

}  // namespace vx::tui
