// The selection reads the rows the painter last wrote, so the copy is what
// the person saw, and its highlight is drawn by the painter from the same
// coordinates.
#include "tui/app/mouse.h"

#include <algorithm>

#include "platform/text/unicode_space.h"
#include "tui/app/calls.h"
#include "tui/app/screen.h"
#include "tui/books/window.h"
#include "tui/git/keys.h"
#include "tui/input/input_select.h"
#include "tui/input/menu.h"
#include "tui/term/select.h"

namespace vx::tui {
namespace {

bool nonempty(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  return v && !v->empty();
}

bool sidebar_drawn(const ScreenPainter& p) {
  return p.columns >= kSidebarMinColumns && p.sidebar_count != 0 && p.sidebar_width < p.columns;
}

// The frame's width left of the sidebar.
std::uint64_t frame_width(const ScreenPainter& p) {
  return sidebar_drawn(p) ? p.columns - p.sidebar_width : p.columns;
}

bool window_over_transcript(const App& app) {
  // The accounts window and the side question take the wheel and the page keys for their own rows.
  return app.prompts.consent.has_value() || app.prompts.question.has_value() ||
         app.text.pager.open || app.accounts.window.open || app.side.open;
}

// The windows of rows that move their selection by the wheel and the page keys: these keys are
// theirs, not the transcript's behind them.
bool list_window_takes(const App& app, KeyKind kind) {
  const bool page = kind == KeyKind::PageUp || kind == KeyKind::PageDown;
  const bool wheel = kind == KeyKind::WheelBack || kind == KeyKind::WheelForward;
  if (!page && !wheel) return false;
  if (git_window_open(app.git) || app.memory.window.open || books_window_open(app.books) ||
      app.jobs.window.open || app.todo.window.open || app.furniture.palette.open)
    return true;
  // The focused sidebar and the command menu page through their rows; the wheel still scrolls.
  return page && (app.furniture.sidebar_focus || menu_shows_rows(app));
}

void drop_notice(ScreenPainter& p) {
  if (!p.notice_text.empty()) {
    p.notice_text.clear();
    p.transcript_valid = false;
  }
}

// Backspace or Delete over a selection inside the input box deletes the
// selected text there.
bool delete_selected_input(App& app, const ScreenPainter& p) {
  if (p.selection_state != 1) return false;
  if (p.sel_start_row == p.sel_end_row && p.sel_start_col == p.sel_end_col) return false;
  const std::uint64_t a = frame_width(p);
  const std::uint64_t h = p.transcript_height;
  if (p.sel_start_row < h || p.sel_end_row < h || p.sel_start_col >= a || p.sel_end_col >= a)
    return false;
  return delete_input_between(app, p.sel_start_row - h + p.bottom_skipped, p.sel_start_col,
                              p.sel_end_row - h + p.bottom_skipped, p.sel_end_col);
}

// The wheel over the sidebar scrolls it by three rows, never past its ends.
void sidebar_wheel(App& app, bool up) {
  const std::size_t count = app.furniture.sidebar.rows.count;
  const std::size_t height = app.screen.rows;
  const std::size_t most = count > height ? count - height : 0;
  std::size_t& s = app.furniture.sidebar.scroll;
  s = up ? (s > 3 ? s - 3 : 0) : std::min(s + 3, most);
}

struct SelectionStep {
  bool handled = false;  // a mouse event the selection took
  std::optional<std::string> copied;
};

SelectionStep copy_selection(App& app, ScreenPainter& p) {
  const std::uint64_t a = frame_width(p);
  std::string text = selection_text(p.prev_visible, p.sel_start_row, p.sel_start_col, p.sel_end_row,
                                    p.sel_end_col, a);
  // Blank cells over several rows collect only line feeds: nothing to copy.
  if (platform::trim_unicode_space(text).empty()) return {true, std::nullopt};
  const std::uint64_t n = count_chars(text);
  push_osc52(text, p.queued_in_frame);
  p.notice_text = "copied ";
  push_decimal(n, p.notice_text);
  p.notice_text += n == 1 ? " character" : " characters";
  p.selected_text = text;
  (void)app;
  return {true, std::move(text)};
}

SelectionStep selection_step(App& app, const KeyEvent* key) {
  ScreenPainter& p = screen_painter(app);
  const KeyKind kind = key ? key->kind() : KeyKind::Char;
  const bool mouse =
      key && (kind == KeyKind::Press || kind == KeyKind::Drag || kind == KeyKind::Release);
  if (!app.screen.full_screen) return {mouse, std::nullopt};
  if (!mouse) {
    const bool was = p.selection_state != 0;
    p.selection_state = 0;
    if (was) {
      p.notice_text.clear();
      p.transcript_valid = false;
    } else {
      drop_notice(p);
    }
    return {};
  }
  const std::uint64_t row = key->row(), col = key->column();
  switch (kind) {
    case KeyKind::Press:
      if (p.selection_state != 0) {
        p.notice_text.clear();
        p.transcript_valid = false;
      } else {
        drop_notice(p);
      }
      p.selection_state = 1;
      p.sel_start_row = p.sel_end_row = row;
      p.sel_start_col = p.sel_end_col = col;
      return {true, std::nullopt};
    case KeyKind::Drag:
      if (p.selection_state == 0) return {true, std::nullopt};
      p.sel_end_row = row;
      p.sel_end_col = col;
      p.transcript_valid = false;
      return {true, std::nullopt};
    default:
      break;
  }
  if (p.selection_state != 1) return {true, std::nullopt};
  p.transcript_valid = false;
  if (row == p.sel_start_row && col == p.sel_start_col) {
    p.selection_state = 0;
    p.pending_click = true;
    p.click_row = row;
    p.click_col = col;
    return {true, std::nullopt};
  }
  p.sel_end_row = row;
  p.sel_end_col = col;
  return copy_selection(app, p);
}

// The word under a click, joined with its other half when the fold broke it
// across two rows.
std::string clicked_word(ScreenPainter& p, std::uint64_t r, std::uint64_t c, std::uint64_t a) {
  std::string word;
  auto row_at = [&](std::uint64_t i) -> std::string_view {
    return i < p.prev_visible.size() ? std::string_view(p.prev_visible[i]) : std::string_view();
  };
  const WordAt at = word_at_column(row_at(r), c, a, word);
  if (word.empty()) return word;
  if (at.starts_row && r > 0 && a > 0) {
    std::string before;
    if (word_at_column(row_at(r - 1), a - 1, a, before).reached_limit) word = before + word;
  }
  if (at.reached_limit && r + 1 < p.transcript_height) {
    std::string after;
    (void)word_at_column(row_at(r + 1), 0, a, after);
    word += after;
  }
  p.clicked_word = word;
  return word;
}

AppAction click_step(App& app, platform::MonoTime now) {
  ScreenPainter& p = screen_painter(app);
  p.pending_click = false;
  const std::uint64_t r = p.click_row, c = p.click_col;
  const std::uint64_t a = frame_width(p);
  if (sidebar_drawn(p) && c > a + 1) {
    return dispatch_key_event(app,
                              mouse_key(KeyKind::SidebarClick, static_cast<std::uint16_t>(c),
                                        static_cast<std::uint16_t>(r)),
                              now);
  }
  if (c >= a) return ActNothing{};
  if (r >= p.transcript_height) {
    const std::uint64_t below = r - p.transcript_height + p.bottom_skipped;
    // The line under the transcript is the row, the screen column the column.
    return dispatch_key_event(
        app,
        mouse_key(KeyKind::Click, static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(below)),
        now);
  }
  const std::string word = clicked_word(p, r, c, a);
  if (word.empty()) return ActNothing{};
  if (auto link = link_in_word(word)) {
    p.notice_text = "opening the link";
    p.transcript_valid = false;
    return ActOpenLink{std::move(*link)};
  }
  if (auto file = file_in_word(word)) {
    p.notice_text = "opening the file";
    p.transcript_valid = false;
    return ActOpenFile{file->line, std::move(file->path)};
  }
  return ActNothing{};
}

// Ctrl+Home, Ctrl+End, PageUp, PageDown and the wheel move the transcript.
bool scroll_key(App& app, KeyEvent key) {
  const KeyKind kind = key.kind();
  const bool ctrl = key.mods == kCtrl;
  std::uint64_t step = 0;
  bool back = false;
  if (kind == KeyKind::Home && ctrl) {
    step = UINT64_MAX;
    back = true;
  } else if (kind == KeyKind::End && ctrl) {
    step = UINT64_MAX;
  } else if ((kind == KeyKind::PageUp || kind == KeyKind::PageDown) && key.mods == 0) {
    step = std::max<std::uint64_t>(app.screen.rows_at_start / 2, 1);
    back = kind == KeyKind::PageUp;
  } else if (kind == KeyKind::WheelBack || kind == KeyKind::WheelForward) {
    step = 3;
    back = kind == KeyKind::WheelBack;
  } else {
    return false;
  }
  Scrollback& sb = screen_painter(app).scrollback;
  const std::uint64_t view =
      sb.viewport_height != 0 ? sb.viewport_height : app.screen.rows_at_start;
  const std::uint64_t top = sb.total_rows > view ? sb.total_rows - view : 0;
  std::uint64_t offset = sb.scroll_offset;
  if (back) {
    offset = step > top - std::min(offset, top) ? top : offset + step;
  } else {
    offset = offset > step ? offset - step : 0;
  }
  set_scroll_offset(sb, offset);
  ++sb.generation;
  return true;
}

}  // namespace

bool copy_program_wanted(const platform::EnvLookup& env) {
  if (nonempty(env, "SSH_CONNECTION") || nonempty(env, "SSH_CLIENT") || nonempty(env, "SSH_TTY"))
    return false;
  if (auto program = env.lookup("TERM_PROGRAM"); program && !program->empty()) {
    return *program != "kitty" && *program != "ghostty" && *program != "WezTerm";
  }
  if (auto term = env.lookup("TERM"); term && !term->empty()) {
    return term->find("kitty") == std::string::npos && term->find("ghostty") == std::string::npos;
  }
  return true;
}

AppAction fullscreen_mouse(App& app, InputEvent event, platform::MonoTime now) {
  if (auto* resize = std::get_if<ResizeEvent>(&event)) {
    return handle_event(app, Resize{resize->columns, resize->rows}, now);
  }
  auto* key = std::get_if<KeyEvent>(&event);
  if (!key) return dispatch_key_event(app, std::move(event), now);
  ScreenPainter& p = screen_painter(app);
  if (key->kind() == KeyKind::Wheel) {
    if (app.screen.full_screen && sidebar_drawn(p) &&
        key->column() >= p.columns - p.sidebar_width) {
      sidebar_wheel(app, key->number() == 1);
      return ActNothing{};
    }
    *key = make_key(key->number() == 1 ? KeyKind::WheelBack : KeyKind::WheelForward);
  }
  if (app.screen.full_screen && key->mods == 0 &&
      (key->kind() == KeyKind::Backspace || key->kind() == KeyKind::Delete) &&
      delete_selected_input(app, p)) {
    (void)selection_step(app, key);  // the selection and its notice go as for any key
    return ActNothing{};
  }
  SelectionStep sel = selection_step(app, key);
  if (sel.copied) {
    if (!app.screen.copy_by_program) return ActNothing{};
    return ActCopyWithProgram{std::move(*sel.copied)};
  }
  if (sel.handled) {
    if (p.pending_click && app.screen.full_screen) return click_step(app, now);
    return ActNothing{};
  }
  if (app.screen.full_screen && !window_over_transcript(app) &&
      !list_window_takes(app, key->kind()) && scroll_key(app, *key))
    return ActNothing{};
  return dispatch_key_event(app, std::move(event), now);
}

}  // namespace vx::tui
