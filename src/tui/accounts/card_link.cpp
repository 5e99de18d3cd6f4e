// Edits of the session's settings go the way the window's other edits go:
// in force at once, told to the worker, written into settings.toml on Ctrl+S.
#include "tui/accounts/card_link.h"

#include <algorithm>

#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/lang/lang.h"
#include "core/permit/state.h"
#include "core/settings/record.h"
#include "tui/accounts/card.h"
#include "tui/accounts/form.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/services/calls.h"

namespace vx::tui {
namespace {

void edited(App& app, const core::Settings& before) {
  apply_settings_reload(app, settings_handoff(app, before, app.settings.session));
  refresh_model_marks(app);
  app.accounts.window.values.unsaved_reminded = false;
  sync_card_lists(app);
}

// One place earlier (or later) in the rotation ring; the ends stay put.
void move_in_ring(App& app, const std::string& choice, bool earlier) {
  std::vector<std::string>& ring = app.settings.session.rotation;
  auto at = std::find_if(ring.begin(), ring.end(),
                         [&](const std::string& c) { return model_choices_equal(c, choice); });
  if (at == ring.end()) return;
  const std::size_t i = static_cast<std::size_t>(at - ring.begin());
  if (earlier ? i == 0 : i + 1 >= ring.size()) return;
  const core::Settings before = app.settings.session;
  std::swap(ring[i], ring[earlier ? i - 1 : i + 1]);
  edited(app, before);
  refresh_rows_keep_selection(app.accounts.window);
}

// A role that has a level of its own: the model that holds it and that level.
struct RoleLevel {
  const std::optional<std::string>& holder;
  std::optional<ai::EffortLevel>& level;
  std::string_view refusal;
};
RoleLevel role_level(core::Settings& s, std::uint8_t which) {
  switch (which) {
    case 1:
      return {s.advisor, s.advisor_effort,
              "the level here is the advisor's: give this model the role first — Enter"};
    case 2:
      return {s.checker, s.checker_effort,
              "the level here is the checker's: give this model the role first — Enter"};
    default:
      return {s.suggestions, s.suggestions_effort,
              "the level here is the suggester's: give this model the role first — Enter"};
  }
}

// A role's level steps through its model's levels and past either end back to
// unset, where the role takes the model's own; the checker's reaches the
// worker through the settings handed over.
CommandOutcome step_role_level(App& app, std::string_view choice, std::uint8_t which,
                               bool forward) {
  AccountsWindow& w = app.accounts.window;
  const core::Settings before = app.settings.session;
  RoleLevel role = role_level(app.settings.session, which);
  if (!role.holder || (!choice.empty() && !model_choices_equal(*role.holder, choice))) {
    w.view.status = core::translate(role.refusal);
    w.view.status_error = false;
    return OutDone{};
  }
  const ai::EffortSet set = model_efforts_of(app, *role.holder);
  if (set.count() < 2) return OutUnchanged{};
  role.level = step_role_effort(role.level, set, forward, which == 3);
  edited(app, before);
  return OutDone{};
}

// The model's own level: the session's level for the session's model (as
// /effort sets it), an [efforts] entry for any other.
CommandOutcome step_model_level(App& app, const std::string& choice, bool forward) {
  const ai::EffortSet set = model_efforts_of(app, choice);
  if (set.count() < 2) return OutUnchanged{};
  const std::string current = current_model_name(app);
  const EntryMarks marks = model_entry_marks(app.settings.session, app.settings.file, choice,
                                             current, app.session.effort, set);
  if (marks.effort == ai::EffortLevel::None) return OutUnchanged{};
  const ai::EffortLevel next =
      forward ? ai::next_effort(marks.effort, set) : ai::previous_effort(marks.effort, set);
  if (core::split_choice_model(choice).model == current) {
    CommandOutcome set_here = set_effort_level(app, next);
    refresh_model_marks(app);
    return set_here;
  }
  const core::Settings before = app.settings.session;
  core::set_model_effort_by_name(app.settings.session, choice, next);
  edited(app, before);
  return OutDone{};
}

}  // namespace

void sync_card_lists(App& app) {
  AccountsWindow& w = app.accounts.window;
  w.lists.display_names.clear();
  for (const core::NameEntry& n : app.settings.session.names)
    w.lists.display_names.emplace_back(n.account, n.name);
  w.lists.permission_mode =
      app.session.permission_mode &&
              app.session.permission_mode->effective() == core::PermissionMode::Auto
          ? 1
          : 0;
}

std::optional<CommandOutcome> perform_card_outcome(App& app, AccountsOutcome& out,
                                                   platform::MonoTime now) {
  AccountsWindow& w = app.accounts.window;
  switch (out.kind) {
    case AccountsOutcomeKind::SetAccountName: {
      if (out.texts.size() != 2) return OutDone{};
      const core::Settings before = app.settings.session;
      const std::string& name = out.texts[1];
      core::set_account_name(app.settings.session, out.texts[0],
                             name.empty() ? std::nullopt : std::optional<std::string_view>(name));
      edited(app, before);
      return OutDone{};
    }
    case AccountsOutcomeKind::StepEffort:
      if (out.setting == 0) return step_model_level(app, out.text, out.mask == 1);
      return step_role_level(app, out.text, out.setting, out.mask == 1);
    case AccountsOutcomeKind::MoveInRing:
      move_in_ring(app, out.text, out.mask == 1);
      return OutDone{};
    case AccountsOutcomeKind::SetMode: {
      CommandOutcome set = permissions_command(app, "permissions", out.mask == 1 ? "auto" : "ask");
      sync_card_lists(app);
      (void)now;
      return set;
    }
    case AccountsOutcomeKind::SaveAccessKey: {
      if (out.texts.size() != 3) return OutDone{};
      std::string name = "cloud:" + out.texts[0];
      app.services.state.window_jobs.push_back(
          {kJobSaveAccount, std::move(name), std::move(out.texts)});
      close_account_form(w);
      return OutDone{};
    }
    case AccountsOutcomeKind::RemoveModel: {
      if (out.texts.size() != 2) return OutDone{};
      std::string name = out.texts[0] + "@" + out.texts[1];
      // The job takes the account first, then the model.
      app.services.state.window_jobs.push_back(
          {kJobSaveAccount, std::move(name), {out.texts[1], out.texts[0]}});
      return OutDone{};
    }
    case AccountsOutcomeKind::CheckBalance:
    case AccountsOutcomeKind::FetchCatalog: {
      const bool balance = out.kind == AccountsOutcomeKind::CheckBalance;
      // The card of the account says what is being asked until the answer comes.
      const std::string_view waiting = balance ? kAskingProvider : kCatalogLoading;
      // The window's status row says the provider is asked, whichever question it is.
      w.view.status = std::string(kAskingProvider);
      w.view.status_error = false;
      if (const auto a = selected_row_account(w);
          a && w.lists.accounts[*a].name == out.text && !(balance && catalog_fetch_running(w, *a)))
        w.lists.catalog_loading = std::pair(*a, std::string(waiting));
      app.services.state.window_jobs.push_back(
          {balance ? kJobReadUsage : kJobFetchCatalog, std::move(out.text), {}});
      return OutDone{};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vx::tui
