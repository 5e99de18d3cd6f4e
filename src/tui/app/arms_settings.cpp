// A theme written to the settings while the session runs changes the rows
// already on the screen too, so the transcript never shows two themes.
#include "tui/app/arms.h"
#include "tui/app/screen.h"

namespace vx::tui {

void on_theme_change(App& app, const ThemeChoice& disk) {
  if (app.screen.theme_choice.no_colour) return;
  ThemeChoice next = app.screen.theme_choice;
  next.name = disk.name;
  next.overrides = disk.overrides;
  app.screen.theme_choice = next;
  Theme built = build_theme(next);
  if (themes_equal(built, app.screen.theme)) return;
  std::string scratch;
  for (auto& row : app.transcript.pending_rows) (void)retheme_line(row, app.screen.theme, built, scratch);
  for (auto& n : app.transcript.notices) (void)retheme_line(n.row, app.screen.theme, built, scratch);
  screen_retheme(app, app.screen.theme, built);
  app.screen.theme = std::move(built);
}

}  // namespace vx::tui
