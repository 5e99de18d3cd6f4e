// Building the App of an interactive session.
#include "tui/app/state.h"

#include <algorithm>

#include "platform/env.h"
#include "tui/app/mouse.h"
#include "tui/commands/handlers.h"
#include "tui/app/screen.h"

namespace vx::tui {

App new_app(const AppOptions& options, const platform::EnvLookup& env) {
  App app;
  app.columns = std::max<std::uint16_t>(options.columns, 1);
  app.rows = std::max<std::uint16_t>(options.rows, 1);
  app.rows_at_start = app.rows;
  app.content_width = app.columns;
  app.wrap_width = std::max<std::uint64_t>(app.columns, 8);
  app.full_screen = options.full_screen;
  app.theme_choice = choose_theme_from_env(env, options.theme_setting);
  app.theme = build_theme(app.theme_choice);
  app.project_dir = options.project_dir;
  app.build_label = options.build_label;
  app.account = options.account;
  app.provider = options.provider;
  app.model = options.model;
  app.copy_by_program = copy_program_wanted(env);
  app.config_dir = options.config_dir;
  find_prompt_templates(app);
  make_screen_parts(app);
  // The signal's forms come from the environment once, here.
  app.attention_signal.notify = detect_notify_target(env);
  std::string unused;
  (void)ring_attention(app.attention_signal, env, {}, unused);
  return app;
}

void ask_attention(App& app, std::string_view text, bool desktop) {
  app.attention_request = true;
  app.attention_desktop = app.attention_desktop || desktop;
  app.attention_text = std::string(text);
}

void ask_attention_if_away(App& app, std::string_view text, platform::MonoTime now) {
  if (!app.session_settings.bell.value_or(false)) return;
  if (app.last_input && now - *app.last_input < std::chrono::seconds(10)) return;
  ask_attention(app, text, false);
}

bool app_is_idle(const App& app) {
  return app.run_state == RunState::Idle && !app.consent && !app.question;
}

}  // namespace vx::tui
