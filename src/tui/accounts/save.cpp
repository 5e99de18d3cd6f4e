// Edits go into the session's settings first and are in force at once;
// settings.toml gets them only on Ctrl+S, through the one locked write that
// every writer of the file shares, and the session reads its write back.
#include "tui/accounts/save.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/accounts/choice.h"
#include "core/lang/lang.h"
#include "core/settings/edit.h"
#include "core/settings/parse.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/current_model.h"
#include "tui/accounts/model_change.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/app/state.h"
#include "tui/services/calls.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

void accounts_save_edited(App& app) {
  refresh_model_marks(app);
  app.accounts.window.values.unsaved_reminded = false;
}

// The web tools read the search chain and the fetch fallback when the
// session starts.
void web_setting_changed(App& app) {
  app.accounts.window.view.status =
      core::translate("web settings changed — save, then restart this session");
  app.accounts.window.view.status_error = false;
}

// The level the person set for the session's model in this session (Ctrl+T,
// /effort) becomes the model's own, so the one write below takes it along.
void keep_session_effort(App& app) {
  const std::string_view model = core::split_choice_model(app.session.model).model;
  const std::string_view name = ai::split_effort_suffix(model).first;
  if (name.empty()) return;
  const auto kept = std::erase_if(app.accounts.model.remembered_efforts,
                                  [&](const auto& entry) { return entry.first == name; });
  if (kept == 0) return;
  core::set_model_effort_by_name(app.settings.session, model, app.session.effort);
  note_effort_saved(app);
  refresh_model_marks(app);
}

}  // namespace

CommandOutcome apply_window_role(App& app, std::string_view choice, std::uint8_t bit) {
  const core::Settings before = app.settings.session;
  toggle_role(app.settings.session, choice, bit);
  apply_settings_reload(app, settings_handoff(app, before, app.settings.session));
  accounts_save_edited(app);
  // The crown starts every run with the model, and this one goes to it now.
  const bool crowned = bit == kRoleBitDefault && app.settings.session.default_model &&
                       !model_choices_equal(choice, app.session.model + "@" + app.session.account);
  if (!crowned) return OutDone{};
  auto parsed = core::parse_model_choice(choice);
  if (!parsed) return OutDone{};
  return request_model_change(app, *parsed);
}

void apply_window_setting(App& app, std::size_t setting, std::optional<std::uint64_t> value) {
  const core::Settings before = app.settings.session;
  write_setting(app.settings.session, setting, value);
  apply_settings_reload(app, settings_handoff(app, before, app.settings.session));
  if (setting == 28 || setting == 29) web_setting_changed(app);
  accounts_save_edited(app);
}

void apply_window_search(App& app, std::string_view chain) {
  app.settings.session.search = chain.empty()
                                    ? core::SearchChain{}
                                    : core::parse_search_chain(chain).value_or(core::SearchChain{});
  web_setting_changed(app);
  accounts_save_edited(app);
}

void save_window_settings(App& app, platform::MonoTime now) {
  auto fail = [&](std::string_view why) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("the settings were not written: {}")),
                            core::translate(why)),
                StyleSlot::error);
  };
  if (!app.session.config_dir) {
    fail("there is no configuration directory (XDG_CONFIG_HOME, APPDATA or HOME)");
    return;
  }
  keep_session_effort(app);
  const core::Settings session = app.settings.session;
  const core::Settings file = app.settings.file;
  auto written = core::update_settings_file(*app.session.config_dir, [&](core::Settings& s) {
    core::merge_settings_changes(s, session, file);
    return true;
  });
  if (!written) {
    fail(written.error().message);
    return;
  }
  app.settings.file = app.settings.session;
  accounts_save_edited(app);
  if (*written == core::SettingsWriteOutcome::Unchanged) {
    show_flash(app, core::translate("there are no edits: settings.toml is untouched"), now);
    return;
  }
  show_flash(app,
             fmt::format(fmt::runtime(core::translate("written into settings.toml: {}")),
                         roles_summary(app.settings.session)),
             now);
  read_back_own_write(app);
}

void remind_unsaved_settings(App& app) {
  AccountsWindow& w = app.accounts.window;
  if (!w.values.unsaved || w.values.unsaved_reminded) return;
  w.values.unsaved_reminded = true;
  push_notice(app,
              core::translate("the settings edits are in force in this session; to the file — "
                              "/settings → save (or Ctrl+S)"),
              StyleSlot::text);
}

}  // namespace vx::tui
