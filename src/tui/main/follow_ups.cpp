#include "tui/main/follow_ups.h"

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/term/fold.h"

namespace vx::tui {

void offer_follow_ups(App& app, const std::vector<std::string>& prompts) {
  app.furniture.follow_ups.clear();
  if (prompts.size() != 3 || !app_is_idle(app)) return;
  for (const std::string& p : prompts)
    if (platform::trim_unicode_space(p).empty()) return;
  // The model's words reach the screen: no escape of theirs is written.
  for (const std::string& p : prompts) app.furniture.follow_ups.push_back(platform::terminal_safe_text(p).str());
}

void drop_follow_ups(App& app) { app.furniture.follow_ups.clear(); }

KeyOutcome follow_up_choice_keys(App& app, const KeyEvent& key) {
  if (app.furniture.follow_ups.empty() || key.mods != 0) return std::nullopt;
  if (key.kind() == KeyKind::Esc) {
    drop_follow_ups(app);
    app.furniture.key_services.last_esc.reset();
    return OutDone{};
  }
  // A digit typed into words the person is writing is theirs.
  if (key.kind() != KeyKind::Char || key.ch() < '1' || key.ch() > '3' || !app.line.input.empty())
    return std::nullopt;
  std::string chosen = std::move(app.furniture.follow_ups[key.ch() - '1']);
  drop_follow_ups(app);
  app.furniture.key_services.last_esc.reset();
  // The model wrote it: a leading `/` or `!` must not run as a command
  // unless the person edits the line first.
  app.line.model_line = chosen;
  replace_input_text(app, std::move(chosen));
  command_menu(app);
  return OutDone{};
}

void push_follow_up_rows(const App& app, FrameRows& rows) {
  if (app.furniture.follow_ups.empty()) return;
  const std::size_t width = app.screen.content_width > 4 ? app.screen.content_width - 4 : 1;
  for (std::size_t i = 0; i < app.furniture.follow_ups.size(); ++i) {
    std::string& row = next_frame_row(rows);
    row += app.screen.theme.style(StyleSlot::dim);
    row += "  ";
    row += static_cast<char>('1' + i);
    row += ' ';
    (void)push_fitted(app.furniture.follow_ups[i], width, row);
    row += app.screen.theme.reset;
  }
}

}  // namespace vx::tui
