// Clicks on the question window and the `/` menu.
#include "tui/app/clicks.h"

#include "tui/accounts/app_link.h"
#include "tui/prompts/consent.h"
#include "tui/input/menu.h"
#include "tui/app/state.h"

namespace vx::tui {

CommandOutcome menu_click(App& app, std::size_t line, platform::MonoTime now) {
  CommandMenu& m = app.line.menu;
  if (!menu_shows_rows(app) || app.jobs.window.open || app.todo.window.open) return OutUnchanged{};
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
  if (app.prompts.question && !app.prompts.inquiry) return question_click(app, line, click.column());
  if (menu_shows_rows(app)) return menu_click(app, line, now);
  if (app.accounts.window.open) return accounts_window_click(app, line, click.column(), now);
  return std::nullopt;
}

}  // namespace vx::tui
