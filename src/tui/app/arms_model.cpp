// A model switch the worker made on its own (a fallback after a failure) is
// a warning the person must not miss, and it is kept in the whole-text log.
#include <fmt/format.h>

#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "core/limits/limit_table.h"
#include "core/limits/usage.h"
#include "core/tui_services.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/current_model.h"
#include "tui/app/arms.h"
#include "tui/app/screen.h"
#include "tui/keys/rotation.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/turn_lines.h"

namespace vx::tui {

ModelSwitch fallback_record(std::string note) {
  ModelSwitch r;
  const std::string_view n = note;
  const std::size_t arrow = n.find("→ ");
  if (arrow != std::string_view::npos) {
    std::string_view to = n.substr(arrow + std::string_view("→ ").size());
    to = to.substr(0, to.find(" — "));
    const std::size_t at = to.rfind('@');
    r.model.assign(to.substr(0, at));
    if (at != std::string_view::npos) r.account.assign(to.substr(at + 1));
  }
  r.note = std::move(note);
  return r;
}

void note_current_account(App& app, platform::MonoTime now, bool fresh) {
  app.session.provider.assign(core::account_provider_part(app.session.account));
  // The account now in use is the one whose plan usage the panel follows
  // closely; a fresh one is read soon rather than at the next period.
  core::schedule_plan_usage(app.services.state.usage, app.session.account, now,
                            app.services.state.usage_refresh.value_or(60), fresh,
                            core::now_system_time());
}

AppAction on_model_switch(App& app, const ModelSwitch& record, std::uint8_t kind,
                          platform::MonoTime now) {
  if (kind != 0 && !record.note.empty()) {
    log_whole(app, kWholeWarning, record.note);
    push_notice(app, record.note, StyleSlot::warn);
  }
  if (kind == 2) note_fallback_model(app, record.model);
  // The rotation's keys say their own line for the switches they asked along
  // the rotation; F2 back to the model before has none and is said here.
  const bool by_rotation =
      app.furniture.rotation.awaited.has_value() && app.furniture.rotation.record.has_value();
  const std::string old_model = app.session.model;
  const std::string old_account = app.session.account;
  if (!record.model.empty()) app.session.model = record.model;
  if (!record.account.empty()) app.session.account = record.account;
  const bool changed = app.session.model != old_model || app.session.account != old_account;
  note_current_account(app, now, changed);
  if (kind == 0) note_rotation_switch(app, old_model, old_account);
  if (record.effort) set_app_effort(app, *record.effort);
  if (kind == 0) app.accounts.model.pending_change.reset();
  current_model_info(app);
  // The unsaved mark compares with what is kept for the model now in use,
  // whether or not the switch carried a level.
  note_effort_saved(app);
  set_spend_model(app.session.session_spend, app.session.model, app.session.account);
  if (kind == 0) accounts_model_switched(app);
  // The person's own switch is confirmed where they look: by the input. It
  // and a switch after an error meet a cold cache, which a long history pays
  // for; the rotation's keys say both in their own line.
  if (changed && !old_model.empty() && ((kind == 0 && !by_rotation) || kind == 1)) {
    std::string text;
    if (kind == 0)
      text =
          fmt::format(fmt::runtime(core::translate("the model is now {}")),
                      app.session.account.empty() ? app.session.model
                                                  : app.session.model + "@" + app.session.account);
    add_first_turn_note(app, text);
    if (!text.empty()) push_notice(app, text, kind == 0 ? StyleSlot::text : StyleSlot::dim);
  }
  // The services follow the account in use (its Codex home, the current row).
  if (changed)
    if (const auto& services = app.accounts.window.lists.services;
        services && services->use_codex_profile)
      services->use_codex_profile(app.session.account, app.session.model);
  return ActNothing{};
}

}  // namespace vx::tui
