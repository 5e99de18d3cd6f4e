// The lists are read when the window opens, on the interface thread: both
// come from local files (the account store and models.toml), never the network.
#include "tui/accounts/app_link.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/lang.h"
#include "core/permit/rule_write.h"
#include "core/tui_services.h"
#include "platform/text.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/save.h"
#include "tui/app/checker_rules.h"
#include "tui/app/commands/handlers.h"
#include "tui/app/rows.h"

namespace vx::tui {
namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void load_cards(App& app) {
  AccountsWindow& w = app.accounts_window;
  std::vector<core::AccountModelListing> cards;
  if (w.services && w.services->model_cards) {
    std::vector<std::string> names;
    for (const AccountEntry& a : w.accounts) names.push_back(a.name);
    cards = w.services->model_cards(names);
  }
  set_model_entries(w, cards, app.model, app.account);
  refresh_model_marks(app);
}

void load_lists(App& app) {
  AccountsWindow& w = app.accounts_window;
  std::vector<core::AccountRow> listing;
  if (w.services && w.services->account_rows) listing = w.services->account_rows();
  // Without a listing the session's own account still stands.
  if (listing.empty() && !app.account.empty()) {
    core::AccountRow own;
    own.address = app.account;
    own.current = true;
    listing.push_back(std::move(own));
  }
  set_window_accounts(w, listing);
  load_cards(app);
}

void close_window(App& app) {
  AccountsWindow& w = app.accounts_window;
  if (w.open) remind_unsaved_settings(app);
  w.open = false;
  w.close_on_switch = false;
  w.filter.clear();
  w.status.clear();
  w.cursor.reset();
}

// The entries a bare name stands for: the name itself, or a whole choice.
std::vector<std::size_t> entries_named(const AccountsWindow& w, std::string_view name) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < w.model_entries.size(); ++i) {
    const ModelEntry& e = w.model_entries[i];
    if (same_ascii_folded(e.name, name) || e.choice == name) found.push_back(i);
  }
  return found;
}

CommandOutcome switch_to(App& app, std::string_view choice_text) {
  auto choice = core::parse_model_choice(choice_text);
  if (!choice) {
    app.accounts_window.status = choice.error();
    app.accounts_window.status_error = true;
    app.accounts_window.close_on_switch = false;
    return OutDone{};
  }
  return request_model_change(app, *choice);
}

// `/model NAME`: one entry of that name is switched to at once (of several,
// the one on the session's account); otherwise the window shows the rows the
// name filters, and says so when no list knows it.
CommandOutcome model_by_name(App& app, std::string_view name) {
  open_accounts_window(app, WindowSection::Models);
  AccountsWindow& w = app.accounts_window;
  std::vector<std::size_t> found = entries_named(w, name);
  if (found.size() > 1) {
    auto own = std::find_if(found.begin(), found.end(),
                            [&](std::size_t i) { return w.model_entries[i].account == app.account; });
    if (own != found.end()) found = {*own};
  }
  if (found.size() == 1) {
    const std::string choice = w.model_entries[found.front()].choice;
    close_window(app);
    return switch_to(app, choice);
  }
  w.filter = std::string(name);
  refresh_rows_keep_selection(w);
  if (found.empty()) {
    const std::string text = fmt::format(
        fmt::runtime(core::translate("no list knows a model «{}»: `/model {}@ACCOUNT` takes it as typed")),
        name, name);
    push_notice(app, text);
  }
  return OutDone{};
}

std::uint8_t project_unchecked_domains(const App& app) {
  if (!app.config_dir) return 0;
  return core::permit::read_unchecked_domains(app.config_dir->string(), app_project_path(app));
}

CommandOutcome perform_accounts_outcome(App& app, AccountsOutcome out, platform::MonoTime now) {
  switch (out.kind) {
    case AccountsOutcomeKind::Close:
      close_window(app);
      return OutDone{};
    case AccountsOutcomeKind::Notice:
      app.accounts_window.status = core::translate(out.text);
      app.accounts_window.status_error = false;
      return OutDone{};
    case AccountsOutcomeKind::UseModel:
      return switch_to(app, out.text);
    case AccountsOutcomeKind::SetDomains: {
      CommandOutcome set = set_unchecked_domains(app, out.mask, now);
      // The rows show what the file now says, written or not.
      app.accounts_window.unchecked_domains = project_unchecked_domains(app);
      return set;
    }
    case AccountsOutcomeKind::Crown:
    case AccountsOutcomeKind::ToggleRole:
      return apply_window_role(app, out.text, out.mask);
    case AccountsOutcomeKind::SetSetting:
      apply_window_setting(app, out.setting, out.value);
      return OutDone{};
    case AccountsOutcomeKind::SaveSettings:
      save_window_settings(app, now);
      return OutDone{};
    case AccountsOutcomeKind::SetTheme: {
      CommandOutcome set = theme_command(app, out.text, now);
      app.accounts_window.theme_name = out.text;
      return set;
    }
    default:
      return OutDone{};
  }
}

bool is_key(const KeyEvent& k, KeyKind kind, std::uint8_t mods = 0) {
  return k.kind() == kind && k.mods == mods;
}

}  // namespace

void open_accounts_window(App& app, WindowSection section, std::string_view filter) {
  AccountsWindow& w = app.accounts_window;
  w.open = true;
  w.close_on_switch = false;
  w.section_focus = false;
  w.help = false;
  w.status.clear();
  w.status_error = false;
  w.expanded_group.reset();
  w.theme_name = std::string(theme_name_text(app.theme_choice.name));
  w.theme_light = app.theme_choice.light;
  w.unchecked_domains = project_unchecked_domains(app);
  load_lists(app);
  switch_accounts_section(w, section);
  if (!filter.empty()) {
    w.filter = std::string(filter);
    refresh_rows_keep_selection(w);
  } else if (section == WindowSection::Models || section == WindowSection::Accounts) {
    if (!select_row_by_choice(w, w.current_choice)) (void)select_row_by_choice(w, "@" + app.account);
  }
}

KeyOutcome accounts_window_keys(App& app, KeyEvent key, platform::MonoTime now) {
  AccountsWindow& w = app.accounts_window;
  if (!w.open) {
    if (key.kind() == KeyKind::Function && key.number() == 3 && key.mods == 0) {
      open_accounts_window(app, WindowSection::Models);
      return OutDone{};
    }
    return std::nullopt;
  }
  // The key table stays the main screen's.
  if (key.kind() == KeyKind::Function && key.number() == 1) return std::nullopt;
  if (is_key(key, KeyKind::Function) && key.number() == 3) {
    close_window(app);
    return OutDone{};
  }
  AccountsOutcome out = handle_accounts_key(w, key);
  if (out.kind == AccountsOutcomeKind::NotHandled) {
    // Typing stays in the window: the input line under it is not in view.
    const bool typed = key.kind() == KeyKind::Char && (key.mods & (kCtrl | kAlt)) == 0;
    return typed ? KeyOutcome(OutDone{}) : std::nullopt;
  }
  return perform_accounts_outcome(app, std::move(out), now);
}

CommandOutcome request_model_change(App& app, const core::ModelChoice& choice) {
  if (app.run_state != RunState::Idle) {
    push_notice(app, std::string(core::translate("the model will change after the turn: ")) + choice.text());
  }
  core::SwitchModelRequest request;
  request.choice = choice;
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::SwitchModel, std::move(request))};
}

KeyOutcome accounts_command(App& app, std::string_view word, std::string_view args) {
  if (word == "accounts") {
    open_accounts_window(app, WindowSection::Accounts);
    return OutDone{};
  }
  if (word == "theme") {
    if (!args.empty()) return std::nullopt;
    open_accounts_window(app, WindowSection::Appearance);
    return OutDone{};
  }
  if (word != "model" && word != "models" && word != "settings") return std::nullopt;
  if (args.empty()) {
    open_accounts_window(app, WindowSection::Models);
    return OutDone{};
  }
  auto choice = core::parse_model_choice(args);
  if (!choice) {
    const std::string text = fmt::format(
        fmt::runtime(core::translate("{}; `/accounts` — the accounts and models")), choice.error());
    push_notice(app, text);
    return OutDone{};
  }
  if (args.find('@') != std::string_view::npos) return request_model_change(app, *choice);
  return model_by_name(app, args);
}

void paste_into_accounts_window(App& app, std::string_view text) {
  AccountsWindow& w = app.accounts_window;
  const bool clean = platform::is_terminal_safe(text) && text.find('\t') == std::string_view::npos;
  if (!clean || text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    w.status = core::translate("Paste a single line without control characters");
    w.status_error = true;
    return;
  }
  if (w.section != WindowSection::Models && w.section != WindowSection::Accounts &&
      w.section != WindowSection::Appearance)
    return;
  w.filter += text;
  refresh_rows_keep_selection(w);
}

void accounts_card_known(App& app) {
  if (!app.accounts_window.open) return;
  load_cards(app);
  refresh_rows_keep_selection(app.accounts_window);
}

void accounts_model_switched(App& app) {
  AccountsWindow& w = app.accounts_window;
  if (w.open && w.close_on_switch) {
    close_window(app);
    return;
  }
  if (!w.open) return;
  // The lists stay; the current mark follows the session.
  w.current_choice = app.model.empty() ? std::string() : app.model + "@" + app.account;
  for (AccountEntry& a : w.accounts) a.is_current = a.name == app.account;
  refresh_model_marks(app);
}

void accounts_model_refused(App& app, std::string_view why) {
  AccountsWindow& w = app.accounts_window;
  if (!w.open) return;
  w.close_on_switch = false;
  w.status = std::string(why);
  w.status_error = true;
}

void push_accounts_window(App& app, std::vector<std::string>& rows, std::size_t first_row) {
  AccountsWindow& w = app.accounts_window;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t free_rows = app.rows > first_row + 6 ? app.rows - first_row - 6 : 0;
  const AccountsGeometry g = fit_accounts_window(w, app.content_width, free_rows, app.full_screen);
  w.first_frame_row = first_row;
  draw_accounts_window(w, g, app.theme, rows);
}

void place_accounts_cursor(App& app) {
  const AccountsWindow& w = app.accounts_window;
  if (!w.open || !w.cursor) return;
  app.cursor_row = w.first_frame_row + w.cursor->first;
  app.cursor_column = w.cursor->second;
}

}  // namespace vx::tui
