// Edits of the session's settings go the way the window's other edits go:
// in force at once, told to the worker, written into settings.toml on Ctrl+S.
#include "tui/accounts/card_link.h"

#include <algorithm>

#include "core/permit/state.h"
#include "core/settings.h"
#include "tui/accounts/card.h"
#include "tui/accounts/form.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/app/commands/handlers.h"
#include "tui/app/settings_reload.h"
#include "tui/app/state.h"
#include "tui/service_jobs.h"

namespace vx::tui {
namespace {

void edited(App& app, const core::Settings& before) {
  apply_settings_reload(app, settings_handoff(app, before, app.session_settings));
  refresh_model_marks(app);
  app.accounts_window.unsaved_reminded = false;
  sync_card_lists(app);
}

// One place earlier (or later) in the rotation ring; the ends stay put.
void move_in_ring(App& app, const std::string& choice, bool earlier) {
  std::vector<std::string>& ring = app.session_settings.rotation;
  auto at = std::find_if(ring.begin(), ring.end(),
                         [&](const std::string& c) { return model_choices_equal(c, choice); });
  if (at == ring.end()) return;
  const std::size_t i = static_cast<std::size_t>(at - ring.begin());
  if (earlier ? i == 0 : i + 1 >= ring.size()) return;
  const core::Settings before = app.session_settings;
  std::swap(ring[i], ring[earlier ? i - 1 : i + 1]);
  edited(app, before);
  refresh_rows_keep_selection(app.accounts_window);
}

}  // namespace

void sync_card_lists(App& app) {
  AccountsWindow& w = app.accounts_window;
  w.display_names.clear();
  for (const core::NameEntry& n : app.session_settings.names)
    w.display_names.emplace_back(n.account, n.name);
  w.permission_mode =
      app.permission_mode && app.permission_mode->effective() == core::PermissionMode::Auto ? 1 : 0;
}

std::optional<CommandOutcome> perform_card_outcome(App& app, AccountsOutcome& out,
                                                   platform::MonoTime now) {
  AccountsWindow& w = app.accounts_window;
  switch (out.kind) {
    case AccountsOutcomeKind::SetAccountName: {
      if (out.texts.size() != 2) return OutDone{};
      const core::Settings before = app.session_settings;
      const std::string& name = out.texts[1];
      core::set_account_name(app.session_settings, out.texts[0],
                             name.empty() ? std::nullopt : std::optional<std::string_view>(name));
      edited(app, before);
      return OutDone{};
    }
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
      app.services.window_jobs.push_back({kJobSaveAccount, std::move(name), std::move(out.texts)});
      close_account_form(w);
      return OutDone{};
    }
    case AccountsOutcomeKind::RemoveModel: {
      if (out.texts.size() != 2) return OutDone{};
      std::string name = out.texts[0] + "@" + out.texts[1];
      // The job takes the account first, then the model.
      app.services.window_jobs.push_back(
          {kJobSaveAccount, std::move(name), {out.texts[1], out.texts[0]}});
      return OutDone{};
    }
    case AccountsOutcomeKind::CheckBalance:
    case AccountsOutcomeKind::FetchCatalog: {
      const bool balance = out.kind == AccountsOutcomeKind::CheckBalance;
      // The card of the account says what is being asked until the answer comes.
      const std::string_view waiting = balance ? kAskingProvider : kCatalogLoading;
      if (balance) {
        w.status = std::string(waiting);
        w.status_error = false;
      }
      if (const auto a = selected_row_account(w); a && w.accounts[*a].name == out.text)
        w.catalog_loading = std::pair(*a, std::string(waiting));
      app.services.window_jobs.push_back(
          {balance ? kJobReadUsage : kJobFetchCatalog, std::move(out.text), {}});
      return OutDone{};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vx::tui
