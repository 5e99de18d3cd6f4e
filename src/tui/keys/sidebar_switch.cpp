// The sidebar's round and density, and the session window.
#include "tui/keys/sidebar_switch.h"

#include <string>

#include "core/lang/lang.h"
#include "tools/shell/spill.h"
#include "tui/commands/setting_writes.h"
#include "tui/main/sidebar.h"
#include "tui/term/fullscreen.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

// The session window's width: wide enough for the sidebar's rows and narrow
// enough for the smallest screen the window fits.
constexpr std::size_t kSessionWindowWidth = 48;
constexpr std::size_t kSessionWindowRows = 400;

std::uint8_t next_mode(std::uint8_t mode, bool second_form, std::uint16_t columns) {
  if (second_form) return mode == 1 ? 3 : 1;
  switch (mode) {
    case 0:
      return 3;
    case 2:
      return 0;
    default:
      return columns >= kSidebarWideFrom ? 2 : 0;
  }
}

void toggle_session_window(App& app) {
  if (app.text.pager.open && app.text.pager.kind == kPagerSession) {
    app.text.pager.open = false;
    return;
  }
  SidebarState state;
  build_sidebar_model(app, state.model);
  // A layout that runs out of rows is made again in the compact density.
  if (render_sidebar(state.model, app.screen.theme, kSessionWindowWidth, kSessionWindowRows, false,
                     false, state.rows)) {
    (void)render_sidebar(state.model, app.screen.theme, kSessionWindowWidth, kSessionWindowRows,
                         true, true, state.rows);
  }
  std::string text;
  for (std::size_t i = 0; i < state.rows.count; ++i) {
    if (i != 0) text += '\n';
    text += tools::strip_escapes(state.rows.rows[i]);
  }
  // The layout fills its height; the window shows the rows that say something.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  open_pager(app.text.pager, kPagerSession, "session", text);
}

}  // namespace

std::uint64_t sidebar_columns(const App& app) {
  // The mode outlives the screen it was chosen on (a resize, the next session):
  // below its width a wide sidebar would squeeze the conversation.
  const bool wide = app.furniture.sidebar_mode == 2 && app.screen.columns >= kSidebarWideFrom;
  return wide ? kWideSidebarWidth : kDefaultSidebarWidth;
}

CommandOutcome toggle_sidebar(App& app, bool second_form, platform::MonoTime now) {
  if (!app.screen.full_screen || app.screen.columns < kSidebarMinColumns) {
    toggle_session_window(app);
    return OutDone{};
  }
  app.furniture.sidebar_mode =
      next_mode(app.furniture.sidebar_mode, second_form, app.screen.columns);
  app.furniture.sidebar.force = true;
  // The next session opens with the sidebar as it is left here; without a
  // configuration directory the person hears that it was not written.
  write_sidebar_setting(app, app.furniture.sidebar_mode, now);
  return OutDone{};
}

CommandOutcome sidebar_command(App& app, std::string_view args, platform::MonoTime now) {
  if (args.empty()) return toggle_sidebar(app, false, now);
  std::optional<std::uint8_t> mode;
  if (args == "on" || args == "full" || args == "auto") mode = 3;
  if (args == "off") mode = 0;
  if (args == "wide") mode = 2;
  if (args == "compact") mode = 1;
  if (!mode) {
    push_notice(app,
                core::translate("`/sidebar` — shown, wide, hidden, round, as F4 · "
                                "`/sidebar on|off|wide|compact|full`"),
                StyleSlot::text);
    return OutDone{};
  }
  app.furniture.sidebar_mode = *mode;
  app.furniture.sidebar.force = true;
  write_sidebar_setting(app, *mode, now);
  return OutDone{};
}

}  // namespace vx::tui
