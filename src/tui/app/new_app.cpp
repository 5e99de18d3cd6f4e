// Building the App of an interactive session: its screen parts and the
// project's prompt templates come from the layers above the App's record, so
// new_app lives apart from tui/app/state.cpp.
#include <algorithm>

#include "platform/env.h"
#include "tui/app/mouse.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/commands/handlers.h"

namespace vx::tui {

App new_app(const AppOptions& options, const platform::EnvLookup& env) {
  App app;
  app.screen.columns = std::max<std::uint16_t>(options.columns, 1);
  app.screen.rows = std::max<std::uint16_t>(options.rows, 1);
  app.screen.rows_at_start = app.screen.rows;
  app.screen.content_width = app.screen.columns;
  app.screen.wrap_width = std::max<std::uint64_t>(app.screen.columns, 8);
  app.screen.full_screen = options.full_screen;
  app.screen.theme_choice = choose_theme_from_env(env, options.theme_setting);
  app.screen.theme = build_theme(app.screen.theme_choice);
  app.session.project_dir = options.project_dir;
  app.session.build_label = options.build_label;
  app.session.account = options.account;
  app.session.provider = options.provider;
  app.session.model = options.model;
  app.screen.copy_by_program = copy_program_wanted(env);
  app.session.config_dir = options.config_dir;
  find_prompt_templates(app);
  make_screen_parts(app);
  // The signal's forms come from the environment once, here.
  app.screen.attention_signal.notify = detect_notify_target(env);
  app.screen.notifier.target = app.screen.attention_signal.notify;
  std::string unused;
  (void)ring_attention(app.screen.attention_signal, env, {}, unused);
  return app;
}

}  // namespace vx::tui
