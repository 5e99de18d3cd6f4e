// The bottom block of the screen and the working line.
#include "tui/app/frame.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/update/site.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "tui/accounts/app_link.h"
#include "tui/app/frame_parts.h"
#include "tui/app/screen.h"
#include "tui/books/window.h"
#include "tui/commands/update_command.h"
#include "tui/git/keys.h"
#include "tui/git/window.h"
#include "tui/input/chips.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/input/recall.h"
#include "tui/input/suggest.h"
#include "tui/keys/main_keys.h"
#include "tui/memory/window.h"
#include "tui/prompts/inquiry.h"
#include "tui/render/preview.h"
#include "tui/ship/ship.h"
#include "tui/side/window.h"
#include "tui/term/fold.h"
#include "tui/term/fullscreen.h"
#include "tui/text/window.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/turn_lines.h"

namespace vx::tui {

namespace {

std::size_t width_of(const App& app) {
  return std::max<std::size_t>(app.screen.content_width, 1);
}

// A row of plain text made safe, in a style, cut to the width.
std::string styled(const App& app, StyleSlot slot, std::string_view text, std::size_t width) {
  std::string safe;
  platform::push_terminal_safe(text, safe);
  std::string row = app.screen.theme.style(slot);
  push_fitted(safe, width, row);
  row += app.screen.theme.reset;
  return row;
}

// `prefix` (safe already) and a text made safe, in a style, cut to the width,
// appended to `row`.
void styled_into(const App& app, StyleSlot slot, std::string_view prefix, std::string_view text,
                 std::size_t width, std::string& row) {
  row += app.screen.theme.style(slot);
  const std::size_t used = push_fitted(prefix, width, row);
  if (platform::is_terminal_safe(text)) {
    push_fitted(text, width > used ? width - used : 0, row);
  } else {
    std::string safe;
    platform::push_terminal_safe(text, safe);
    push_fitted(safe, width > used ? width - used : 0, row);
  }
  row += app.screen.theme.reset;
}

// Folds a safe text at the width into rows in one style.
void folded(const App& app, StyleSlot slot, std::string_view safe, std::size_t width,
            std::size_t most, std::vector<std::string>& out) {
  std::size_t start = 0;
  std::size_t n = 0;
  while (start < safe.size() && n < most) {
    const FitResult fit = fit_width(safe, start, width);
    std::string row = app.screen.theme.style(slot);
    row.append(safe.substr(start, fit.row_end - start));
    row += app.screen.theme.reset;
    out.push_back(std::move(row));
    ++n;
    if (fit.next_start <= start) break;
    start = fit.next_start;
  }
  if (n == 0) out.emplace_back();
}

void push_elapsed(std::chrono::nanoseconds d, std::string& out) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) {
    push_decimal(static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0)), out);
    out += 's';
  } else {
    push_decimal(static_cast<std::uint64_t>(s / 60), out);
    out += 'm';
    if (s % 60 < 10) out += '0';
    push_decimal(static_cast<std::uint64_t>(s % 60), out);
    out += 's';
  }
}

void consent_rows(const App& app, std::vector<std::string>& rows) {
  const ConsentPrompt& p = *app.prompts.consent;
  const std::size_t w = width_of(app);
  const std::size_t v = std::max<std::size_t>(w > 4 ? w - 4 : 1, 1);
  std::string rule = app.screen.theme.style(StyleSlot::dim);
  std::string head(core::translate("permission"));
  rule += "── ";
  push_fitted(head, w > 4 ? w - 4 : 1, rule);
  rule += ' ';
  for (std::size_t c = styled_width(head) + 4; c < w; ++c) rule += "─";
  rule += app.screen.theme.reset;
  rows.push_back(std::move(rule));
  std::vector<std::string> note;
  if (!p.scratch.empty()) folded(app, StyleSlot::dim, p.scratch, v, SIZE_MAX, note);
  // On a short screen the call's text gives up its rows first, from its end, so that its head
  // (the tool and the call) and the choices stay in view: at most 6 rows, at least 1.
  const std::size_t fixed = note.size() + p.choices.size() + (p.verdict.empty() ? 8 : 9);
  const std::size_t room = app.screen.rows > fixed ? app.screen.rows - fixed : 1;
  std::vector<std::string> title;
  folded(app, StyleSlot::warn, p.title, v, std::min<std::size_t>(room, 6), title);
  for (auto& r : title) rows.push_back("  " + r);
  if (!p.verdict.empty()) rows.push_back("  " + styled(app, StyleSlot::dim, p.verdict, v));
  for (auto& r : note) rows.push_back("  " + r);
  if (p.expanded) {
    const std::size_t room = app.screen.rows > rows.size() + p.choices.size() + 4
                                 ? app.screen.rows - rows.size() - p.choices.size() - 4
                                 : 1;
    if (p.full.size() <= room) {
      rows.insert(rows.end(), p.full.begin(), p.full.end());
    } else {
      // The whole command scrolls, and its last row stays in view under a count of the rows
      // between: a person is never asked to allow a command whose end is out of sight.
      const std::size_t shown = room > 2 ? room - 2 : 1;
      const std::size_t from = std::min(p.scroll, p.full.size() - shown);
      for (std::size_t i = from; i < from + shown; ++i) rows.push_back(p.full[i]);
      const std::size_t between = p.full.size() - from - shown;
      if (between > 1) {
        std::string more = "  " + app.screen.theme.style(StyleSlot::dim) + "↓ ";
        push_decimal(between - 1, more);
        more += core::translate(" rows below · PgDn");
        more += app.screen.theme.reset;
        rows.push_back(std::move(more));
      }
      if (between > 0) rows.push_back(p.full.back());
    }
  } else {
    for (const auto& r : p.preview) rows.push_back(r);
  }
  for (std::size_t i = 0; i < p.choices.size(); ++i) {
    std::string row = i == p.selected ? app.screen.theme.style(StyleSlot::selected) : std::string();
    row += i == p.selected ? "› " : "  ";
    push_decimal(i + 1, row);
    row += ". ";
    push_fitted(p.choices[i].second, w > 6 ? w - 6 : 1, row);
    if (i == p.selected) row += app.screen.theme.reset;
    rows.push_back(std::move(row));
  }
}

// The last `most` rows of the answer's half-arrived line, folded at `width` as the transcript
// folds the line once its line feed comes, so that a long paragraph is seen to grow and does
// not jump when it is committed. Returns the rows pushed.
std::size_t push_answer_tail(std::string_view line, std::size_t width, std::size_t most,
                             FrameRows& f) {
  std::size_t total = 0;
  fold_line(line, width, [&](std::size_t, std::size_t, std::size_t) { ++total; });
  const std::size_t skip = total > most ? total - most : 0;
  const bool styled = line.find('\x1b') != std::string_view::npos;
  std::size_t n = 0;
  fold_line(line, width, [&](std::size_t start, std::size_t end, std::size_t) {
    if (n++ < skip) return;
    std::string& row = next_frame_row(f);
    // Each row shows the style in force where it starts and lets none run on.
    if (styled && start > 0) carry_escapes(line.substr(0, start), row);
    row.append(line.substr(start, end - start));
    if (styled && !row.ends_with("\x1b[0m")) row += "\x1b[0m";
  });
  return total - skip;
}

// Blank rows below the live rows while a turn runs, as `plan_stream_room` counts them; the
// rows after them and what points into them move down.
void keep_stream_room(App& app, std::optional<std::size_t> live_end, FrameRows& f) {
  if (!app.screen.renderers) return;
  ScreenPainter& painter = screen_painter(app);
  StreamRoomInputs in;
  in.columns = app.screen.columns;
  in.rows = app.screen.rows;
  in.width = app.screen.content_width;
  in.bottom = f.index;
  in.beside_sidebar = in.columns >= kSidebarMinColumns && painter.sidebar_count != 0 &&
                      painter.sidebar_width < in.columns;
  in.streaming = live_end && app.screen.full_screen && app.turn.turn_start &&
                 app.screen.scrolled_rows == 0 && painter.scrollback.wrap_width == in.width;
  if (in.streaming)
    for (const std::string& row : app.transcript.pending_rows)
      in.added += count_rows(row, in.width);
  in.transcript_rows = painter.scrollback.total_rows + in.added;
  const std::size_t room = plan_stream_room(painter.room, in);
  if (room == 0) return;
  for (std::size_t i = 0; i < room; ++i) (void)next_frame_row(f);
  const auto at = f.rows.begin() + static_cast<std::ptrdiff_t>(*live_end);
  std::rotate(at, f.rows.begin() + static_cast<std::ptrdiff_t>(f.index - room),
              f.rows.begin() + static_cast<std::ptrdiff_t>(f.index));
  app.screen.rows_above_input += room;
  app.screen.cursor_row += room;
  app.line.menu.first_line += room;
}

}  // namespace

WorkingState working_state_text(const App& app) {
  WorkingState ws;
  if (!app.screen.clock) return ws;
  if (!app.turn.turn_start) {
    if (app.turn.retry) {
      ws.kind = 0;
      ws.label = app.turn.retry->text;
      ws.state_elapsed = app.turn.retry->due > *app.screen.clock
                             ? app.turn.retry->due - *app.screen.clock
                             : std::chrono::nanoseconds{};
    }
    return ws;
  }
  ws.turn_elapsed = std::max(*app.screen.clock - *app.turn.turn_start, std::chrono::nanoseconds{});
  std::string label;
  if (app.turn.state_line) {
    label = *app.turn.state_line;
    if (app.turn.state_since) ws.state_elapsed = *app.screen.clock - *app.turn.state_since;
  } else if (app.turn.thinking_now) {
    label = "the model is thinking";
  } else {
    label = "waiting on the provider";
  }
  // Subagents stand for the calls that started them: the line says they work.
  const auto& subagents = app.session.status_facts.subagents.entries;
  ws.subagents = static_cast<std::uint64_t>(std::count_if(
      subagents.begin(), subagents.end(), [](const SubagentEntry& s) { return s.state < 2; }));
  if (ws.subagents > 0) {
    ws.kind = 0;
    ws.label = "subagents";
    return ws;
  }
  if (!app.turn.tools.empty()) {
    ws.label = "working";
    ws.calls = app.turn.tools.size();
    if (app.prompts.consent || app.prompts.question) {
      ws.kind = 1;
      ws.calls -= 1;
    } else {
      ws.kind = 0;
    }
    return ws;
  }
  ws.kind = 0;
  ws.label = std::move(label);
  return ws;
}

void sweep_timers(App& app, platform::MonoTime now) {
  app.screen.clock = now;
  if (app.screen.flash_until && *app.screen.flash_until <= now) {
    app.screen.flash.clear();
    app.screen.flash_until.reset();
  }
  if (app.services.state.update_running) {
    // The job writes these from its own thread; a count of one moment beside
    // the phase of the next is fine for a line redrawn every second.
    const core::UpdateProgress& p = core::update_progress();
    app.screen.flash = update_progress_line(update_site_host(), p.phase.load(), p.received.load(),
                                            p.expected.load());
    app.screen.flash_until = now + std::chrono::seconds(4);
  }
}

std::size_t input_row_width(const App& app) {
  return std::max<std::size_t>(app.screen.content_width > 3 ? app.screen.content_width - 3u : 1u,
                               1);
}

namespace {

// One frame's making: the rows written so far, and what later steps need of earlier ones
// (where the half-arrived line and the live rows lie, where the cursors go).
class FrameMaking {
  App& app;

 public:
  explicit FrameMaking(App& app)
      : app(app),
        f{std::move(app.screen.frame_rows), 0},
        scratch(app.screen.frame_scratch),
        w(width_of(app)) {}

  void push_window_or_live_rows();
  void keep_window_row(std::size_t height);
  void drop_rows(std::size_t from, std::size_t count);
  void mark_window_end() { window_end = f.index; }
  void push_working_line();
  void push_waiting_rows();
  void push_input_box();
  void push_menu();
  void place_cursor();
  void keep_room_for_stream() { keep_stream_room(app, live_end, f); }
  void fit_to_screen();
  void finish();

  // Rows that other windows give as a list.
  void take_listed() {
    for (const std::string& r : scratch.listed) next_frame_row(f).append(r);
    scratch.listed.clear();
  }

  // The frame's rows, written over those of the last frame.
  FrameRows f;

 private:
  void fold_input_rows();

  FrameScratch& scratch;
  const std::size_t w;
  // The rows of the answer's half-arrived line: the first and how many.
  std::size_t partial_first = 0;
  std::size_t partial_rows = 0;
  // Where the main screen's live rows end (tool calls, thinking, the line in progress): the
  // room kept for the lines to come goes there. None while a window takes the bottom rows.
  std::optional<std::size_t> live_end;
  // The frame row and column of the side question's cursor, when its window is drawn.
  std::optional<std::pair<std::size_t, std::size_t>> window_cursor;
  // The first frame row of an open window or prompt that takes the keys, and the row after
  // its last.
  std::optional<std::size_t> window_row;
  std::size_t window_end = 0;
  // The input's cursor among its folded rows, and the first of those rows shown.
  std::size_t cursor_row = 0, cursor_col = 0;
  std::size_t input_first = 0;
};

// A prompt or an open window takes the bottom rows; else the main screen's live rows.
void FrameMaking::push_window_or_live_rows() {
  window_row = f.index;
  if (app.prompts.inquiry) {
    inquiry_rows(app, scratch.listed);
  } else if (app.prompts.consent && !app.prompts.question) {
    consent_rows(app, scratch.listed);
  } else if (app.prompts.question) {
    // The typed answer's line holds the cursor while the person writes it.
    const std::size_t first = f.index + scratch.listed.size();
    if (auto at = push_question_window(app, scratch.listed))
      window_cursor = std::pair(first + at->first, at->second);
  } else if (git_window_open(app.git) && !app.furniture.palette.open && !app.prompts.confirm) {
    (void)push_git_window(*app.git, app.screen, scratch.listed, f.index);
  } else if (app.memory.window.open && !app.furniture.palette.open && !app.prompts.confirm) {
    (void)push_memory_window(app.memory, app.screen, scratch.listed, f.index);
  } else if (books_window_open(app.books) && !app.furniture.palette.open && !app.prompts.confirm) {
    (void)draw_books_window(*app.books, app.screen, scratch.listed, f.index);
  } else if (app.accounts.window.open && !app.furniture.palette.open && !app.prompts.confirm) {
    push_accounts_window(app, scratch.listed, f.index);
  } else if (app.text.pager.open || app.furniture.palette.open || app.prompts.confirm ||
             app.jobs.window.open || app.todo.window.open || app.schedules.view.open ||
             app.workflows.plan.open || app.workflows.runs.window.open) {
    push_open_window(app, scratch.listed);
  } else {
    window_row.reset();
    // The side question's line holds the cursor while the window is open.
    const std::size_t side_first = f.index + scratch.listed.size();
    if (auto at = push_side_window(app.side, app.screen, scratch.listed))
      window_cursor = std::pair(side_first + at->row, at->column);
    if (app.git) push_git_composer(*app.git, app.screen, scratch.listed);
    take_listed();
    for (const auto& t : app.turn.tools)
      styled_into(app, StyleSlot::dim, "⋯ ", t.summary, w, next_frame_row(f));
    if (app.turn.thinking_now && !app.turn.thinking.empty()) {
      const TailStart tail = wrap_rows(app.turn.thinking, w);
      tail_rows(std::string_view(app.turn.thinking).substr(tail.line_start), tail.skip, w,
                app.screen.theme.style(StyleSlot::dim), app.screen.theme.reset,
                [&](std::string_view row) { next_frame_row(f).append(row); });
    }
    const std::string_view partial = answer_preview(app);
    if (!partial.empty()) {
      partial_first = f.index;
      partial_rows = push_answer_tail(partial, w, std::max<std::uint16_t>(app.screen.rows, 1), f);
    }
    live_end = f.index;
  }
}

void FrameMaking::push_working_line() {
  const WorkingState ws = working_state_text(app);
  if (ws.kind != 2 && !app.prompts.consent && !app.prompts.question) {
    std::string& line = scratch.line;
    line.assign(core::translate(ws.label));
    if (ws.label == kLimitWaitLabel && app.turn.state_due && app.screen.clock) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(
          std::max(*app.turn.state_due - *app.screen.clock, std::chrono::nanoseconds{}));
      line += ' ';
      line += core::translate(core::wait_coarse(static_cast<std::uint64_t>(left.count())));
    }
    if (ws.label == "working" && ws.calls > 1) {
      line += " · ";
      push_decimal(ws.calls, line);
      line += " calls";
    }
    if (ws.label == "subagents") {
      line += " · ";
      push_decimal(ws.subagents, line);
    }
    if (app.turn.turn_start) {
      line += " · ";
      push_elapsed(ws.turn_elapsed, line);
      line += " · ";
      line += core::translate("Esc interrupts");
    } else if (ws.state_elapsed) {
      line += " · ";
      push_elapsed(*ws.state_elapsed, line);
    }
    styled_into(app, StyleSlot::status, "● ", line, w, next_frame_row(f));
  }
}

// What waits above the input: steering and queued messages, a running `/ship`, the recall and
// the chips.
void FrameMaking::push_waiting_rows() {
  std::size_t listed = 0;
  for (const auto& s : app.turn.steer) {
    if (listed++ == 3) break;
    styled_into(app, StyleSlot::dim, "↳ ", std::string_view(s).substr(0, s.find('\n')), w,
                next_frame_row(f));
  }
  for (const auto& q : app.turn.queue) {
    if (listed++ >= 3) break;
    styled_into(app, StyleSlot::dim, "⏎ ", std::string_view(q.text).substr(0, q.text.find('\n')), w,
                next_frame_row(f));
  }
  // A running `/ship` keeps its row here until it ends into the transcript.
  if (app.ship.run) styled_into(app, StyleSlot::dim, "", ship_row_text(app), w, next_frame_row(f));
  recall_rows(app, w, scratch.listed);
  chip_rows(app, w, scratch.listed);
  take_listed();
}

// The input made safe (scratch.input) and folded into rows (scratch.input_rows), with the
// cursor's row and column among them.
void FrameMaking::fold_input_rows() {
  const std::size_t rw = input_row_width(app);
  std::string& safe = scratch.input;
  safe.clear();
  std::size_t safe_cursor = 0;
  // Marks and controls are shown inert; the cursor keeps its place among them.
  for (std::size_t i = 0; i <= app.line.input.size();) {
    if (i == app.line.cursor) safe_cursor = safe.size();
    if (i == app.line.input.size()) break;
    std::size_t j = i;
    (void)platform::decode_utf8_lenient(app.line.input, j);
    if (app.line.input[i] == '\n') {
      safe += '\n';  // the input's own line breaks fold it into rows
    } else {
      push_box_text(std::string_view(app.line.input).substr(i, j - i), safe);
    }
    i = j;
  }
  std::size_t start = 0;
  std::size_t row_index = 0;
  auto& input_rows = scratch.input_rows;  // byte ranges of `safe`
  input_rows.clear();
  while (true) {
    std::size_t end = safe.find('\n', start);
    if (end == std::string::npos) end = safe.size();
    const std::string_view line = std::string_view(safe).substr(0, end);
    const FitResult fit = fit_width(line, start, rw);
    const std::size_t row_end = fit.row_end < end && fit.next_start > start ? fit.row_end : end;
    const std::size_t next = fit.row_end < end && fit.next_start > start ? fit.next_start : end + 1;
    if (safe_cursor >= start && (safe_cursor < next || next > safe.size())) {
      cursor_row = row_index;
      cursor_col = styled_width(
          std::string_view(safe).substr(start, std::min(safe_cursor, row_end) - start));
    }
    input_rows.emplace_back(start, row_end);
    ++row_index;
    if (next > safe.size()) break;
    start = next;
  }
}

void FrameMaking::push_input_box() {
  app.screen.rows_above_input = f.index;
  const std::size_t rw = input_row_width(app);
  fold_input_rows();
  const std::string& safe = scratch.input;
  const auto& input_rows = scratch.input_rows;
  // At most half the screen for the input; the cursor's row stays in view.
  const std::size_t most = std::max<std::size_t>(app.screen.rows / 2, 1);
  std::size_t first = 0;
  if (input_rows.size() > most) {
    first = cursor_row + 1 > most ? cursor_row + 1 - most : 0;
    first = std::min(first, input_rows.size() - most);
  }
  input_first = first;
  const std::size_t shown = std::min(input_rows.size(), most);
  for (std::size_t i = 0; i < shown; ++i) {
    std::string& row = next_frame_row(f);
    row += app.screen.theme.style(StyleSlot::prompt);
    row += i + first == 0 ? "› " : "  ";
    row += app.screen.theme.reset;
    const auto [from, to] = input_rows[first + i];
    row.append(safe, from, to - from);
    // The grey tail follows the cursor at the line's end, cut at the row's end.
    if (first + i + 1 == input_rows.size())
      if (const std::string_view tail = hint_suffix(app); !tail.empty()) {
        const std::size_t used = styled_width(std::string_view(safe).substr(from, to - from));
        if (used < rw) {
          row += app.screen.theme.style(StyleSlot::dim);
          (void)push_fitted(tail, rw - used, row);
          row += app.screen.theme.reset;
        }
      }
  }
  app.screen.input_rows_shown = shown;
}

void FrameMaking::push_menu() {
  if (app.line.input != app.line.menu.last_input) command_menu(app);
  // The half-arrived line gives up its rows to the menu, down to its last.
  const std::size_t above = f.index - (partial_rows > 1 ? partial_rows - 1 : 0);
  const std::size_t height_left = app.screen.rows > above + 2 ? app.screen.rows - above - 2 : 0;
  app.line.menu.first_line = f.index;
  push_menu_rows(app, std::min<std::size_t>({app.screen.rows / 2u, height_left, 46}),
                 scratch.listed);
  take_listed();
}

void FrameMaking::place_cursor() {
  app.screen.cursor_row = app.screen.rows_above_input + (cursor_row - input_first);
  app.screen.cursor_column = cursor_col + 2;
  if (app.accounts.window.open && !app.furniture.palette.open && !app.prompts.confirm)
    place_accounts_cursor(app);
  if (app.memory.window.open && app.memory.window.form && app.memory.window.cursor &&
      !app.furniture.palette.open && !app.prompts.confirm) {
    app.screen.cursor_row = app.memory.window.cursor->first;
    app.screen.cursor_column = app.memory.window.cursor->second;
  }
}

// Rows beyond the screen are never drawn: the rows nearest the input stay.
void FrameMaking::fit_to_screen() {
  const std::size_t height = std::max<std::uint16_t>(app.screen.rows, 1);
  app.screen.frame_rows_dropped = 0;
  // A half-arrived line taller than the room left shows its last rows: the newest words.
  if (f.index > height && partial_rows > 1) {
    drop_rows(partial_first, std::min(f.index - height, partial_rows - 1));
  }
  if (window_row && *window_row + 1 == window_end && window_end <= app.screen.rows_above_input)
    keep_window_row(height);
  if (f.index > height) {
    const std::size_t drop = std::min(f.index - height, app.screen.rows_above_input);
    app.screen.frame_rows_dropped = drop;
    std::rotate(f.rows.begin(), f.rows.begin() + static_cast<std::ptrdiff_t>(drop),
                f.rows.begin() + static_cast<std::ptrdiff_t>(f.index));
    f.index -= drop;
    app.screen.rows_above_input -= drop;
    app.screen.cursor_row -= drop;
  }
  if (window_cursor && window_cursor->first >= app.screen.frame_rows_dropped) {
    app.screen.cursor_row = window_cursor->first - app.screen.frame_rows_dropped;
    app.screen.cursor_column = window_cursor->second;
  }
}

// A window too large for the screen draws one row that says so; it takes the keys, so that
// row stays in view. The painters leave the top screen row to the transcript; the rows above
// the window, then those between it and the input, then those under the input give way.
void FrameMaking::keep_window_row(std::size_t height) {
  const std::size_t room = std::max<std::size_t>(height, 2) - 1;
  if (f.index <= room) return;
  std::size_t excess = f.index - room;
  const std::size_t above = std::min(excess, *window_row);
  if (above != 0) {
    drop_rows(0, above);
    app.screen.frame_rows_dropped = above;
    *window_row -= above;
    excess -= above;
  }
  const std::size_t between = std::min(excess, app.screen.rows_above_input - *window_row - 1);
  if (between != 0) drop_rows(*window_row + 1, between);
  excess -= between;
  const std::size_t input_end = app.screen.rows_above_input + app.screen.input_rows_shown;
  f.index -= std::min(excess, f.index > input_end ? f.index - input_end : 0);
}

// `count` rows from `from` on, all above the input, leave the frame; what points below them
// moves up.
void FrameMaking::drop_rows(std::size_t from, std::size_t count) {
  const auto at = f.rows.begin() + static_cast<std::ptrdiff_t>(from);
  std::rotate(at, at + static_cast<std::ptrdiff_t>(count),
              f.rows.begin() + static_cast<std::ptrdiff_t>(f.index));
  f.index -= count;
  app.screen.rows_above_input -= count;
  app.screen.cursor_row -= count;
  app.line.menu.first_line -= std::min(app.line.menu.first_line, count);
}

// Rows of an earlier, taller frame stay allocated but empty.
void FrameMaking::finish() {
  for (std::size_t i = f.index; i < f.rows.size(); ++i) f.rows[i].clear();
  app.screen.frame_rows = std::move(f.rows);
  app.screen.frame_rows_used = f.index;
}

}  // namespace

void render_frame(App& app) {
  prepare_frame_parts(app);
  if (app.text.pager.open) {
    // The transcript is bottom-aligned again when the pager closes.
    if (app.screen.renderers) screen_painter(app).room = {};
    // In full screen the top row is the header's once the session has a title, and a
    // notice's while one shows.
    const bool top_taken = app.screen.full_screen &&
                           (!app.session.session_title.empty() || !app.screen.flash.empty() ||
                            (app.screen.renderers && !screen_painter(app).notice_text.empty()));
    return text_window_frame(app.text, app.screen, top_taken);
  }
  // The rows of the last frame are written over in place: a steady frame
  // allocates nothing.
  FrameMaking m(app);
  m.push_window_or_live_rows();
  m.take_listed();
  m.mark_window_end();
  m.push_working_line();
  m.push_waiting_rows();
  push_rule_row(app, m.f);
  m.push_input_box();
  m.push_menu();
  push_rows_under_input(app, m.f);
  m.place_cursor();
  m.keep_room_for_stream();
  m.fit_to_screen();
  m.finish();
}

}  // namespace vx::tui
