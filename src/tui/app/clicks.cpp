// Clicks on the windows over the input line, on the `/` menu, on the input
// line itself and on the sidebar's rows.
#include "tui/app/clicks.h"

#include "tui/accounts/app_link.h"
#include "tui/app/state.h"
#include "tui/books/window.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/git/window.h"
#include "tui/input/editor.h"
#include "tui/input/input_select.h"
#include "tui/input/menu.h"
#include "tui/keys/windows.h"
#include "tui/prompts/consent.h"
#include "tui/workflow/window.h"

namespace vx::tui {
namespace {

// A window that takes the keys stands over the input line: the line and the
// `/` menu under it take no clicks then.
bool work_window_open(const App& app) {
  return app.jobs.window.open || app.todo.window.open || app.accounts.window.open ||
         books_window_open(app.books) || git_window_open(app.git) || app.memory.window.open ||
         app.schedules.view.open || app.workflows.plan.open || app.workflows.runs.window.open;
}

// The windows drawn at the top of the rows under the transcript, in the
// frame's order: the one drawn is the one a click lands on.
KeyOutcome drawn_window_click(App& app, std::size_t line, std::size_t column,
                              platform::MonoTime now) {
  if (app.furniture.palette.open || app.prompts.confirm || app.text.pager.open) return std::nullopt;
  if (git_window_open(app.git)) {
    if (git_window_click(app.git->window, line))
      return window_keys(app, make_key(KeyKind::Enter), now);
    return OutDone{};
  }
  if (app.memory.window.open) return std::nullopt;
  if (books_window_open(app.books)) {
    books_window_click(*app.books, line);
    return OutDone{};
  }
  if (app.accounts.window.open) return accounts_window_click(app, line, column, now);
  if (app.jobs.window.open || app.schedules.view.open || app.workflows.plan.open)
    return std::nullopt;
  if (app.workflows.runs.window.open) return steps_window_click(app, line, now);
  return std::nullopt;
}

}  // namespace

CommandOutcome menu_click(App& app, std::size_t line, platform::MonoTime now) {
  CommandMenu& m = app.line.menu;
  if (!menu_shows_rows(app) || work_window_open(app)) return OutUnchanged{};
  if (line < m.first_line) return OutUnchanged{};
  const std::size_t offset = line - m.first_line;
  if (offset >= m.line_rows.size() || m.line_rows[offset] == kNoMenuRow) return OutUnchanged{};
  const std::size_t row = m.line_rows[offset];
  if (row >= m.matches.size()) return OutUnchanged{};
  if (row != m.selected) {
    m.selected = row;
    return OutDone{};
  }
  const KeyEvent key = make_key(m.mode == MenuMode::Paths ? KeyKind::Right : KeyKind::Enter);
  if (KeyOutcome out = command_menu_key(app, key, now)) return std::move(*out);
  return OutDone{};
}

KeyOutcome window_click(App& app, KeyEvent click, platform::MonoTime now) {
  const std::size_t line = click.row() + app.screen.frame_rows_dropped;
  if (app.prompts.question && !app.prompts.inquiry)
    return question_click(app, line, click.column());
  if (KeyOutcome out = drawn_window_click(app, line, click.column(), now)) return out;
  if (app.prompts.consent || app.prompts.inquiry || work_window_open(app)) return std::nullopt;
  // The input box's rows count from the rows the frame kept, as the painter drew them.
  if (auto offset = input_offset_at(app, click.row(), click.column())) {
    if (expand_paste_at(app, *offset)) command_menu(app);
    return OutDone{};
  }
  if (menu_shows_rows(app)) return menu_click(app, line, now);
  return std::nullopt;
}

}  // namespace vx::tui
