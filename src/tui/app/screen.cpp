// The App's renderers: the answer, the whole-text log and the display.
#include "tui/app/screen.h"

#include <algorithm>

#include "platform/text.h"
#include "tui/term/fold.h"
#include "tui/term/inline_display.h"
#include "tui/render/markdown.h"
#include "tui/term/terminal.h"

namespace vx::tui {

struct ScreenParts {
  MarkdownStream answer;
  WholeTextLog log;
  ScreenPainter painter;
  InlineDisplay inline_display;  // the display under --inline
};

void ScreenPartsDelete::operator()(ScreenParts* p) const { delete p; }

void make_screen_parts(App& app) {
  app.screen.reset(new ScreenParts);
  app.screen->painter = make_screen_painter(app.columns, app.rows);
  app.screen->inline_display.columns = app.columns;
  app.screen->inline_display.rows = app.rows;
  app.screen->answer.theme = app.theme;
  markdown_set_width(app.screen->answer, app.wrap_width);
}

void answer_push(App& app, std::string_view text) { markdown_push_text(app.screen->answer, text); }

std::vector<std::string> take_answer_lines(App& app) {
  std::vector<std::string> out = std::move(app.screen->answer.lines);
  app.screen->answer.lines.clear();
  return out;
}

void answer_finish(App& app) { markdown_finish(app.screen->answer); }

std::string_view answer_preview(App& app) {
  MarkdownStream& s = app.screen->answer;
  if (s.pending.empty()) return {};
  markdown_refresh_preview(s);
  return s.preview;
}

void answer_set_width(App& app, std::size_t width) {
  markdown_set_width(app.screen->answer, width);
}

void log_whole(App& app, std::uint8_t kind, std::string_view text) {
  log_whole_text(app.screen->log, kind, text);
}

void log_answer_text(App& app, std::string_view text) { log_whole(app, kLogAnswer, text); }

void screen_resize(App& app, std::uint16_t columns, std::uint16_t rows) {
  ScreenPainter& p = app.screen->painter;
  inline_resize(app.screen->inline_display, columns, rows);
  if (p.columns == columns && p.rows == rows) return;
  set_terminal_size(p, columns, rows);
  // A selection made on the old layout means nothing on the new one.
  const bool had = p.selection_state != 0 || !p.notice_text.empty();
  p.selection_state = 0;
  p.notice_text.clear();
  if (had) p.transcript_valid = false;
}

std::string screen_paint(App& app, const FrameView& frame) {
  if (!app.full_screen) {
    // The transcript is kept for the selection-free inline display too, so
    // that leaving and the transcript window read the same rows.
    for (const auto& r : frame.new_rows) push_line(app.screen->painter.scrollback, r);
    return paint_inline(app.screen->inline_display, frame);
  }
  return std::string(paint_fullscreen(app.screen->painter, frame));
}

std::string screen_inline_flush(App& app, std::span<const std::string> rows) {
  std::string out = erase_live_area(app.screen->inline_display);
  for (const auto& r : rows) {
    push_line(app.screen->painter.scrollback, r);
    out += r;
    out += "\x1b[0m\r\n";
  }
  return out;
}

void screen_set_flash(App& app, std::string_view text) {
  store_flash_text(app.screen->painter, text, app.theme.style(StyleSlot::prompt));
}

void session_rule_line(const App& app, std::string& out) {
  out.clear();
  if (!app.full_screen || app.session_title.empty()) return;
  const std::size_t width = app.columns;
  out += app.theme.style(StyleSlot::heading);
  if (!app.theme.reset.empty()) out += "\x1b[1m";
  const std::size_t w = push_fitted(app.session_title, width, out);
  out += app.theme.reset;
  if (w + 2 >= width) return;
  out += app.theme.style(StyleSlot::dim);
  out += ' ';
  for (std::size_t i = 0; i + w + 1 < width; ++i) out += "\u2500";
  out += app.theme.reset;
}

void screen_set_header(App& app, std::string_view line) {
  store_header_line(app.screen->painter, line);
}

void screen_take_rows(App& app, std::span<const std::string> rows) {
  for (const auto& r : rows) push_line(app.screen->painter.scrollback, r);
}

void screen_set_title(App& app, std::string_view title) {
  app.screen->painter.title.assign(title);
}

std::string screen_leave(App& app) {
  std::string out(kLeaveFullScreen);
  for (const auto& line : app.screen->painter.scrollback.lines) {
    out += line;
    out += "\r\n";
  }
  screen_forget(app);
  return out;
}

void screen_retheme(App& app, const Theme& from, const Theme& to) {
  std::string scratch;
  for (auto& line : app.screen->painter.scrollback.lines) (void)retheme_line(line, from, to, scratch);
  ++app.screen->painter.scrollback.generation;
  app.screen->answer.theme = to;
  screen_forget(app);
}

void screen_forget(App& app) {
  ScreenPainter& p = app.screen->painter;
  p.prev_visible.clear();
  p.prev_tails.clear();
  p.output.clear();
  p.transcript_valid = false;
  p.full_redraw = true;
}

std::vector<std::string> screen_transcript(const App& app) {
  const auto& lines = app.screen->painter.scrollback.lines;
  return {lines.begin(), lines.end()};
}

ScreenPainter& screen_painter(App& app) { return app.screen->painter; }

const WholeTextLog& whole_text_log(const App& app) { return app.screen->log; }

}  // namespace vx::tui
