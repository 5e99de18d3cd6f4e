// The App's small helpers for the attention signal and idleness.
#include "tui/app/state.h"

namespace vx::tui {

void ask_attention(App& app, std::string_view text, bool desktop) {
  app.screen.attention_request = true;
  app.screen.attention_desktop = app.screen.attention_desktop || desktop;
  app.screen.attention_text = std::string(text);
}

void ask_attention_if_away(App& app, std::string_view text, platform::MonoTime now) {
  if (!app.settings.session.bell.value_or(false)) return;
  if (app.line.last_input && now - *app.line.last_input < std::chrono::seconds(10)) return;
  ask_attention(app, text, false);
}

bool app_is_idle(const App& app) {
  return app.turn.run_state == RunState::Idle && !app.prompts.consent && !app.prompts.question;
}

}  // namespace vx::tui
