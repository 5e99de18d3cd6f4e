// The App's renderers: the answer, the whole-text log and the display.
#include "tui/app/screen.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tui/render/markdown.h"
#include "tui/term/fold.h"
#include "tui/term/inline_display.h"
#include "tui/term/terminal.h"
#include "tui/transcript/marker_hold.h"

namespace vx::tui {

struct ScreenParts {
  MarkdownStream answer;
  WholeTextLog log;
  ScreenPainter painter;
  InlineDisplay inline_display;  // the display under --inline
};

void ScreenPartsDelete::operator()(ScreenParts* p) const {
  delete p;
}

void make_screen_parts(App& app) {
  app.screen.renderers.reset(new ScreenParts);
  app.screen.renderers->painter = make_screen_painter(app.screen.columns, app.screen.rows);
  app.screen.renderers->inline_display.columns = app.screen.columns;
  app.screen.renderers->inline_display.rows = app.screen.rows;
  app.screen.renderers->answer.theme = app.screen.theme;
  markdown_set_width(app.screen.renderers->answer, app.screen.wrap_width);
}

void answer_push(App& app, std::string_view text) {
  markdown_push_text(app.screen.renderers->answer, text);
}

std::vector<std::string> take_answer_lines(App& app) {
  std::vector<std::string> out = std::move(app.screen.renderers->answer.lines);
  app.screen.renderers->answer.lines.clear();
  return out;
}

void answer_finish(App& app) {
  markdown_finish(app.screen.renderers->answer);
}

std::string_view answer_preview(App& app) {
  MarkdownStream& s = app.screen.renderers->answer;
  if (s.pending.empty()) return {};
  markdown_refresh_preview(s);
  return s.preview;
}

void answer_set_width(App& app, std::size_t width) {
  markdown_set_width(app.screen.renderers->answer, width);
}

void log_whole(App& app, std::uint8_t kind, std::string_view text) {
  log_whole_text(app.screen.renderers->log, kind, text);
}

void log_whole_shared(App& app, std::uint8_t kind, const platform::SharedText& text) {
  log_whole_shared(app.screen.renderers->log, kind, text);
}

void log_answer_text(App& app, std::string_view text, AnswerMarkers markers,
                     const platform::SharedText* whole) {
  WholeTextLog& log = app.screen.renderers->log;
  const std::string shown = without_markers(text, markers.under_goal, markers.paced_loop);
  const std::uint64_t before = log.entries_logged;
  log_whole_text(log, kLogAnswer, shown);
  if (!whole || log.entries_logged == before || log.entries.empty()) return;
  WholeTextEntry& e = log.entries.back();
  if (std::string_view(*whole).substr(0, e.size) == e.text()) e.source = *whole;
}

void share_answer_texts(App& app, const std::vector<platform::SharedText>& texts,
                        AnswerMarkers markers) {
  for (const platform::SharedText& text : texts)
    share_whole_text(app.screen.renderers->log, kLogAnswer, text,
                     without_markers(text, markers.under_goal, markers.paced_loop));
}

void screen_resize(App& app, std::uint16_t columns, std::uint16_t rows) {
  ScreenPainter& p = app.screen.renderers->painter;
  inline_resize(app.screen.renderers->inline_display, columns, rows);
  if (p.columns == columns && p.rows == rows) return;
  set_terminal_size(p, columns, rows);
  // A selection made on the old layout means nothing on the new one.
  const bool had = p.selection_state != 0 || !p.notice_text.empty();
  p.selection_state = 0;
  p.notice_text.clear();
  if (had) p.transcript_valid = false;
}

std::string screen_paint(App& app, const FrameView& frame) {
  if (!app.screen.full_screen) {
    // The transcript is kept for the selection-free inline display too, so
    // that leaving and the transcript window read the same rows.
    for (const auto& r : frame.new_rows) push_line(app.screen.renderers->painter.scrollback, r);
    return paint_inline(app.screen.renderers->inline_display, frame);
  }
  return std::string(paint_fullscreen(app.screen.renderers->painter, frame));
}

std::string screen_inline_flush(App& app, std::span<const std::string> rows) {
  std::string out = erase_live_area(app.screen.renderers->inline_display);
  for (const auto& r : rows) {
    push_line(app.screen.renderers->painter.scrollback, r);
    out += r;
    out += "\x1b[0m\r\n";
  }
  return out;
}

void screen_set_flash(App& app, std::string_view text) {
  store_flash_text(app.screen.renderers->painter, text, app.screen.theme.style(StyleSlot::prompt));
}

void session_rule_line(const App& app, std::string& out) {
  out.clear();
  if (!app.screen.full_screen || app.session.session_title.empty()) return;
  const std::size_t width = app.screen.columns;
  out += app.screen.theme.style(StyleSlot::heading);
  if (!app.screen.theme.reset.empty()) out += "\x1b[1m";
  const std::size_t w = push_fitted(app.session.session_title, width, out);
  out += app.screen.theme.reset;
  if (w + 2 >= width) return;
  out += app.screen.theme.style(StyleSlot::dim);
  out += ' ';
  for (std::size_t i = 0; i + w + 1 < width; ++i) out += "\u2500";
  out += app.screen.theme.reset;
}

void screen_set_header(App& app, std::string_view line) {
  store_header_line(app.screen.renderers->painter, line);
}

void screen_take_rows(App& app, std::span<const std::string> rows) {
  for (const auto& r : rows) push_line(app.screen.renderers->painter.scrollback, r);
}

void screen_set_title(App& app, std::string_view title) {
  if (!app.screen.full_screen) {
    app.screen.renderers->inline_display.title.assign(title);
    return;
  }
  app.screen.renderers->painter.title.assign(title);
}

void screen_queue_bytes(App& app, std::string_view bytes) {
  if (!app.screen.full_screen) {
    app.screen.renderers->inline_display.queued += bytes;
    return;
  }
  app.screen.renderers->painter.queued += bytes;
}

std::string screen_leave(App& app) {
  std::string out(kLeaveFullScreen);
  for (const auto& line : app.screen.renderers->painter.scrollback.lines) {
    out += line;
    out += "\r\n";
  }
  screen_forget(app);
  return out;
}

void screen_retheme(App& app, const Theme& from, const Theme& to) {
  std::string scratch;
  rewrite_lines(app.screen.renderers->painter.scrollback,
                [&](std::string& line) { (void)retheme_line(line, from, to, scratch); });
  app.screen.renderers->answer.theme = to;
  screen_forget(app);
}

void screen_restart_transcript(App& app) {
  ScreenParts& parts = *app.screen.renderers;
  parts.log.entries.clear();
  parts.log.total_bytes = 0;
  // Inline, the rows are the terminal's own scrollback already: they stay.
  if (!app.screen.full_screen) return;
  ScreenPainter& p = parts.painter;
  Scrollback fresh;
  fresh.wrap_width = p.scrollback.wrap_width;
  fresh.viewport_height = p.scrollback.viewport_height;
  fresh.generation = p.scrollback.generation + 1;
  p.scrollback = std::move(fresh);
  p.room = {};
  p.selection_state = 0;
  p.notice_text.clear();
  screen_forget(app);
}

void screen_forget(App& app) {
  screen_forget(app.screen);
}

void screen_forget(ScreenState& screen) {
  ScreenPainter& p = screen.renderers->painter;
  p.prev_visible.clear();
  p.prev_tails.clear();
  p.output.clear();
  p.transcript_valid = false;
  p.full_redraw = true;
}

ScreenPainter& screen_painter(App& app) {
  return app.screen.renderers->painter;
}

const WholeTextLog& whole_text_log(const App& app) {
  return whole_text_log(app.screen);
}

const WholeTextLog& whole_text_log(const ScreenState& screen) {
  return screen.renderers->log;
}

}  // namespace vx::tui
