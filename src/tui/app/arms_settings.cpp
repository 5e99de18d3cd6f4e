// A theme chosen while the session runs, by /theme, the settings window, the
// settings file or the terminal's background, changes the rows already on the
// screen and the answer still streaming too, so the transcript never shows two
// themes.
#include "tui/app/arms.h"
#include "tui/app/screen.h"

namespace vx::tui {

namespace {

void take_theme_choice(App& app, const ThemeChoice& next) {
  const bool no_colour = app.screen.theme_choice.no_colour;
  app.screen.theme_choice = next;
  app.screen.theme_choice.no_colour = no_colour;
  if (app.accounts.window.open) app.accounts.window.lists.theme_light = next.light;
  if (no_colour) return;
  Theme built = build_theme(app.screen.theme_choice);
  if (themes_equal(built, app.screen.theme)) return;
  std::string scratch;
  for (auto& row : app.transcript.pending_rows)
    (void)retheme_line(row, app.screen.theme, built, scratch);
  screen_retheme(app, app.screen.theme, built);
  app.screen.theme = std::move(built);
}

}  // namespace

void on_theme_change(App& app, const ThemeChoice& disk) {
  ThemeChoice next = app.screen.theme_choice;
  next.name = disk.name;
  next.overrides = disk.overrides;
  take_theme_choice(app, next);
}

void on_background_report(App& app, bool light) {
  ThemeChoice next = app.screen.theme_choice;
  next.light = light;
  take_theme_choice(app, next);
}

}  // namespace vx::tui
