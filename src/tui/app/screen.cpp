// The App's renderers: the answer, the whole-text log and the display.
#include "tui/app/screen.h"

#include <algorithm>

#include "platform/text.h"
#include "tui/fold.h"
#include "tui/terminal.h"

namespace vx::tui {

struct ScreenParts {
  // A plain renderer of the answer stands here until the Markdown one comes.
  std::string pending;             // the answer's line still arriving
  std::vector<std::string> lines;  // finished answer lines
  std::string preview;
  std::size_t width = 80;

  WholeTextLog log;
  ScreenPainter painter;
};

void ScreenPartsDelete::operator()(ScreenParts* p) const { delete p; }

void make_screen_parts(App& app) {
  app.screen.reset(new ScreenParts);
  app.screen->painter = make_screen_painter(app.columns, app.rows);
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

void answer_set_width(App& app, std::size_t width) {
  app.screen->width = std::max<std::size_t>(width, 8);
}

void log_whole(App& app, std::uint8_t kind, std::string_view text) {
  log_whole_text(app.screen->log, kind, text);
}

void log_answer_text(App& app, std::string_view text) { log_whole(app, kLogAnswer, text); }

void screen_resize(App& app, std::uint16_t columns, std::uint16_t rows) {
  ScreenPainter& p = app.screen->painter;
  if (p.columns == columns && p.rows == rows) return;
  set_terminal_size(p, columns, rows);
  // A selection made on the old layout means nothing on the new one.
  const bool had = p.selection_state != 0 || !p.notice_text.empty();
  p.selection_state = 0;
  p.notice_text.clear();
  if (had) p.transcript_valid = false;
}

std::string screen_paint(App& app, const FrameView& frame) {
  return std::string(paint_fullscreen(app.screen->painter, frame));
}

void screen_set_flash(App& app, std::string_view text) {
  store_flash_text(app.screen->painter, text, app.theme.style(StyleSlot::prompt));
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
