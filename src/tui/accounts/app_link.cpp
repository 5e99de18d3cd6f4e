// The lists are read when the window opens, on the interface thread: both
// come from local files (the account store and models.toml), never the network.
#include "tui/accounts/app_link.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/traits.h"
#include "core/accounts/auth.h"
#include "core/lang/lang.h"
#include "core/permit/rule_write.h"
#include "core/limits/pools.h"
#include "core/tui_services.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "platform/text/unicode_space.h"
#include "tui/accounts/card.h"
#include "tui/accounts/card_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/form.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/save.h"
#include "tui/accounts/usage_lines.h"
#include "tui/main/usage.h"
#include "tui/services/checker_rules.h"
#include "tui/transcript/rows.h"
#include "tui/accounts/sign_in_handover.h"
#include "tui/commands/calls.h"

namespace vx::tui {
namespace {

void load_accounts_window(App& app, WindowSection section, std::string_view filter);
void say_cold_cache(App& app);

void load_cards(App& app) {
  AccountsWindow& w = app.accounts.window;
  std::vector<core::AccountModelListing> cards;
  if (w.lists.services && w.lists.services->model_cards) {
    std::vector<std::string> names;
    for (const AccountEntry& a : w.lists.accounts) names.push_back(a.name);
    cards = w.lists.services->model_cards(names);
  }
  // The ring's members and the crown are listed on their accounts too.
  std::vector<std::string> listed = app.settings.session.rotation;
  if (app.settings.session.default_model) listed.push_back(*app.settings.session.default_model);
  set_model_entries(w, std::move(cards), app.session.model, app.session.account, listed);
  refresh_model_marks(app);
  sort_model_entries(w);
}

// pools.toml as it is now, and the accounts a pool may hold: the outside
// programs' accounts, the listed ones, and whatever a pool already names.
void load_pools(App& app) {
  AccountsWindow& w = app.accounts.window;
  core::Pools pools;
  w.pool.pools_unreadable.reset();
  if (app.session.config_dir) {
    auto read = core::read_pools_checked(*app.session.config_dir);
    if (read)
      pools = std::move(*read);
    else
      w.pool.pools_unreadable = std::move(read.error());
  }
  w.pool.pools = pools.pools;
  w.pool.pool_roles = pools.roles;
  w.pool.pool_accounts.clear();
  auto add = [&](const std::string& name) {
    if (std::find(w.pool.pool_accounts.begin(), w.pool.pool_accounts.end(), name) == w.pool.pool_accounts.end())
      w.pool.pool_accounts.push_back(name);
  };
  if (app.services.state.outside_accounts)
    for (const std::string& name : *app.services.state.outside_accounts) add(name);
  for (const AccountEntry& a : w.lists.accounts)
    if (!a.name.ends_with("/env")) add(a.name);
  for (const core::Pool& p : w.pool.pools)
    for (const std::string& name : p.accounts) add(name);
}

void load_lists(App& app) {
  AccountsWindow& w = app.accounts.window;
  std::vector<core::AccountRow> listing;
  if (w.lists.services && w.lists.services->account_rows) listing = w.lists.services->account_rows();
  // Without a listing the session's own account still stands.
  if (listing.empty() && !app.session.account.empty()) {
    core::AccountRow own;
    own.address = app.session.account;
    own.current = true;
    listing.push_back(std::move(own));
  }
  set_window_accounts(w, listing);
  if (w.lists.services && w.lists.services->provider_rows) w.lists.providers = w.lists.services->provider_rows();
  w.lists.other_side_import = w.lists.services && w.lists.services->other_side_name ? w.lists.services->other_side_name()
                                                                  : std::string();
  load_cards(app);
  load_pools(app);
}

void close_window(App& app) {
  AccountsWindow& w = app.accounts.window;
  if (w.open) remind_unsaved_settings(app);
  close_account_form(w);
  w.confirm.reset();
  w.pool.pool_editor = false;
  w.open = false;
  w.view.close_on_switch = false;
  w.view.filter.clear();
  w.view.status.clear();
  w.view.cursor.reset();
}

// The entries a bare name stands for.
std::vector<std::size_t> entries_named(const AccountsWindow& w, std::string_view name) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < w.lists.model_entries.size(); ++i) {
    if (model_entry_matches_name(name, w.lists.model_entries[i])) found.push_back(i);
  }
  return found;
}

CommandOutcome switch_to(App& app, std::string_view choice_text) {
  auto choice = core::parse_model_choice(choice_text);
  if (!choice) {
    app.accounts.window.view.status = choice.error();
    app.accounts.window.view.status_error = true;
    app.accounts.window.view.close_on_switch = false;
    return OutDone{};
  }
  return request_model_change(app, *choice);
}

// `/model NAME` once the lists are read: the one entry the name stands for
// (of several, the one on the session's account) is switched to at once;
// otherwise the window is filtered by the name, and when the filter leaves
// exactly one model that one is switched to; several stay for the person to
// choose; none: a notice says how to take the name as typed, and the filtered
// window offers exactly that on each account.
CommandOutcome model_by_name(App& app, std::string_view name) {
  // The window is only looked into here; the cold cache is said by the
  // switch, or by the window when it stays for the person to choose.
  load_accounts_window(app, WindowSection::Models, {});
  AccountsWindow& w = app.accounts.window;
  std::vector<std::size_t> found = entries_named(w, name);
  if (found.size() > 1) {
    auto own = std::find_if(found.begin(), found.end(),
                            [&](std::size_t i) { return w.lists.model_entries[i].account == app.session.account; });
    if (own != found.end()) found = {*own};
  }
  if (found.size() != 1) {
    w.view.filter = std::string(name);
    refresh_rows_keep_selection(w);
    select_first_model_row(w);
    found.clear();
    for (const WindowRow& row : w.view.rows)
      if (row.kind == RowKind::ModelRow) found.push_back(row.index);
  }
  if (found.size() == 1) {
    const ModelEntry& entry = w.lists.model_entries[found.front()];
    const std::string choice = entry.choice;
    // A level typed with an Antigravity model's name is kept for that model.
    if (core::is_antigravity_account(entry.account))
      if (const auto level = ai::split_effort_suffix(name).second; level != ai::EffortLevel::None)
        remember_model_effort(app, entry.name, level);
    close_window(app);
    return switch_to(app, choice);
  }
  if (found.empty()) {
    const std::string text = fmt::format(
        fmt::runtime(core::translate("no list knows a model «{}»: `/model {}@ACCOUNT` takes it as typed")),
        name, name);
    push_notice(app, text);
    // The transcript is under the window: its status row says it too.
    w.view.status = text;
    w.view.status_error = false;
    return OutDone{};
  }
  say_cold_cache(app);
  return OutDone{};
}

std::uint8_t project_unchecked_domains(const App& app) {
  if (!app.session.config_dir) return 0;
  return core::permit::read_unchecked_domains(app.session.config_dir->string(), app_project_path(app));
}

// The window's lists read again after an account changed, the selection kept.
void reload_window_lists(App& app) {
  AccountsWindow& w = app.accounts.window;
  if (!w.open) return;
  w.confirm.reset();
  refresh_rows_keep_selection(w, [&] { load_lists(app); });
}

// Ctrl+X confirmed: the account's credential leaves the store, as the
// `logout` line does; what the sign-out said becomes a notice.
void sign_out(App& app, const std::string& account) {
  AccountsWindow& w = app.accounts.window;
  if (!w.lists.services || !w.lists.services->run_login_line) {
    push_notice(app, core::translate("this session cannot sign accounts out"), StyleSlot::error);
    return;
  }
  apply_sign_in_outcome(app, w.lists.services->run_login_line(account, false, false));
}

CommandOutcome perform_accounts_outcome(App& app, AccountsOutcome out, platform::MonoTime now) {
  switch (out.kind) {
    case AccountsOutcomeKind::Close:
      close_window(app);
      return OutDone{};
    case AccountsOutcomeKind::OpenBooks:
      close_window(app);
      return books_command(app, {});
    case AccountsOutcomeKind::Notice:
      app.accounts.window.view.status = core::translate(out.text);
      app.accounts.window.view.status_error = false;
      return OutDone{};
    case AccountsOutcomeKind::UseModel:
      return switch_to(app, out.text);
    case AccountsOutcomeKind::AskEveryUsage: {
      AccountsWindow& w = app.accounts.window;
      w.sign_in.usage_asked = w.lists.accounts.size();
      w.sign_in.usage_answered = 0;
      for (const AccountEntry& a : w.lists.accounts)
        app.services.state.window_jobs.push_back({kJobWindowUsage, a.name, {}});
      return OutDone{};
    }
    case AccountsOutcomeKind::SaveAccount: {
      AccountsWindow& w = app.accounts.window;
      const std::string& provider = out.texts.empty() ? std::string() : out.texts[0];
      const std::string alias = out.texts.size() > 1 ? out.texts[1] : std::string();
      std::string name = alias.empty() ? provider : provider + "/" + alias;
      app.services.state.window_jobs.push_back({kJobSaveAccount, std::move(name), std::move(out.texts)});
      close_account_form(w);
      return OutDone{};
    }
    case AccountsOutcomeKind::ImportOtherSide:
      // An account change like a save: its answer reads the lists again.
      if (!app.accounts.window.lists.other_side_import.empty())
        app.services.state.window_jobs.push_back({kJobSaveAccount, app.accounts.window.lists.other_side_import, {}});
      return OutDone{};
    case AccountsOutcomeKind::WritePools:
      app.services.state.window_jobs.push_back({kJobSavePools, "pools", {std::move(out.text)}});
      return OutDone{};
    case AccountsOutcomeKind::SignOut:
      sign_out(app, out.text);
      return OutDone{};
    case AccountsOutcomeKind::SignInAccount:
      // The session loop lends the terminal to it once this key is done.
      if (out.texts.size() == 2) {
        app.accounts.window.sign_in.sign_in_asked = std::pair(out.texts[0], out.texts[1]);
        close_account_form(app.accounts.window);
      }
      return OutDone{};
    case AccountsOutcomeKind::SignInAgain:
      // The session loop lends the terminal to the whole queue once this key is done.
      app.accounts.window.sign_in.sign_in_queue_asked = std::move(out.texts);
      return OutDone{};
    case AccountsOutcomeKind::SetDomains: {
      CommandOutcome set = set_unchecked_domains(app, out.mask, now);
      // The rows show what the file now says, written or not.
      app.accounts.window.lists.unchecked_domains = project_unchecked_domains(app);
      return set;
    }
    case AccountsOutcomeKind::Crown:
    case AccountsOutcomeKind::ToggleRole:
      return apply_window_role(app, out.text, out.mask);
    case AccountsOutcomeKind::SetSetting:
      apply_window_setting(app, out.setting, out.value);
      return OutDone{};
    case AccountsOutcomeKind::SetSearch:
      apply_window_search(app, out.text);
      return OutDone{};
    case AccountsOutcomeKind::SaveSettings:
      save_window_settings(app, now);
      return OutDone{};
    case AccountsOutcomeKind::SetTheme: {
      CommandOutcome set = theme_command(app, out.text, now);
      app.accounts.window.lists.theme_name = out.text;
      return set;
    }
    default:
      if (auto card = perform_card_outcome(app, out, now)) return std::move(*card);
      return OutDone{};
  }
}

bool is_key(const KeyEvent& k, KeyKind kind, std::uint8_t mods = 0) {
  return k.kind() == kind && k.mods == mods;
}

// A change of model made in the window starts with a cold cache: a long
// history is said before.
void say_cold_cache(App& app) {
  if (auto warning = cache_warning(app.session.last_request_in)) push_notice(app, *warning);
}

void load_accounts_window(App& app, WindowSection section, std::string_view filter) {
  AccountsWindow& w = app.accounts.window;
  w.open = true;
  w.view.close_on_switch = false;
  w.view.section_focus = false;
  w.view.help = false;
  w.view.status.clear();
  w.view.status_error = false;
  w.view.too_small = false;
  w.lists.expanded_group.reset();
  w.lists.theme_name = std::string(theme_name_text(app.screen.theme_choice.name));
  w.lists.theme_light = app.screen.theme_choice.light;
  w.lists.unchecked_domains = project_unchecked_domains(app);
  // A balance's answer shown in the catalogue's place is not carried into a new opening.
  if (w.lists.catalog_loading && w.lists.catalog_loading->second != kCatalogLoading) w.lists.catalog_loading.reset();
  sync_card_lists(app);
  format_usage_left(app, core::now_millis() / 1000);
  load_lists(app);
  switch_accounts_section(w, section);
  if (!filter.empty()) {
    w.view.filter = std::string(filter);
    refresh_rows_keep_selection(w);
  } else if (section == WindowSection::Models || section == WindowSection::Accounts) {
    if (!select_row_by_choice(w, w.lists.current_choice)) (void)select_row_by_choice(w, "@" + app.session.account);
  }
}

}  // namespace

void open_accounts_window(App& app, WindowSection section, std::string_view filter) {
  load_accounts_window(app, section, filter);
  say_cold_cache(app);
}

KeyOutcome accounts_window_keys(App& app, KeyEvent key, platform::MonoTime now) {
  AccountsWindow& w = app.accounts.window;
  if (!w.open) {
    if (key.kind() == KeyKind::Function && key.number() == 3 && key.mods == 0) {
      open_accounts_window(app, WindowSection::Models);
      return OutDone{};
    }
    return std::nullopt;
  }
  if (w.view.too_small) {
    if (key.kind() == KeyKind::Esc) close_window(app);
    return OutDone{};
  }
  if (is_key(key, KeyKind::Function) && key.number() == 3) {
    close_window(app);
    return OutDone{};
  }
  AccountsOutcome out = handle_accounts_key(w, key);
  if (out.kind == AccountsOutcomeKind::NotHandled) {
    // Typing stays in the window: the input line under it is not in view. The
    // window's other leftovers are the main screen's keys.
    const bool typed = key.kind() == KeyKind::Char && (key.mods & (kCtrl | kAlt)) == 0;
    return typed ? KeyOutcome(OutDone{}) : std::nullopt;
  }
  return perform_accounts_outcome(app, std::move(out), now);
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

namespace {

// A paste goes where typing would go: the form's search or focused field,
// else the open editor, else the filter of the rows. Nothing takes it while the key
// table or a confirmation covers the window, or while the terminal is too
// small to draw it (its last drawing had no height).
void route_accounts_paste(AccountsWindow& w, std::string_view text) {
  if (w.view.help || w.confirm || w.view.height == 0) return;
  const std::string_view p = platform::trim_unicode_space(text);
  if (!platform::is_terminal_safe(p) || p.find_first_of("\t\n\r") != std::string_view::npos) {
    w.view.status = core::translate("Paste a single line without control characters");
    w.view.status_error = true;
    return;
  }
  if (p.empty()) return;
  if (w.form) {
    paste_into_account_form(w, p);
    return;
  }
  // Each editor keeps its own limits and refusals, and the filter its choice of
  // the first model row, as for typed characters; a section or a focus that
  // takes no typing takes no paste either.
  for (std::size_t i = 0; i < p.size();)
    (void)handle_accounts_key(w, char_key(platform::decode_utf8_lenient(p, i)));
}

}  // namespace

void paste_into_accounts_window(App& app, std::string& text) {
  route_accounts_paste(app.accounts.window, text);
  // The pasted text may be a key: its copy here goes with it.
  wipe_text(text);
}

void accounts_card_known(App& app) {
  AccountsWindow& w = app.accounts.window;
  if (!w.open) return;
  // The model asked about may be gone from the new list: the question goes with the old one.
  if (w.confirm && w.confirm->action.kind == AccountsOutcomeKind::RemoveModel) {
    w.confirm.reset();
    w.view.status = "List changed; removal cancelled";
    w.view.status_error = false;
  }
  refresh_rows_keep_selection(w, [&] { load_cards(app); });
}

void accounts_model_switched(App& app) {
  AccountsWindow& w = app.accounts.window;
  if (w.open && w.view.close_on_switch) {
    close_window(app);
    return;
  }
  if (!w.open) return;
  // The lists stay; the current mark follows the session.
  mark_current_choice(w, app.session.model, app.session.account);
  refresh_model_marks(app);
}

void accounts_lists_changed(App& app) { reload_window_lists(app); }

void account_work_done(App& app, bool account, bool failed, std::string_view text,
                       std::shared_ptr<ai::BackendRecord> backend) {
  if (account && !failed) {
    app.services.state.outside_reload = true;
    // A refusal of an earlier try (a form sent without its base URL) no longer holds.
    app.accounts.window.view.status.clear();
    app.accounts.window.view.status_error = false;
    // A key saved for the session's own account ends as a sign-in does: its lines, the
    // backend rebuilt on it, the lists read again.
    core::SignInOutcome outcome;
    outcome.output = std::string(text);
    outcome.backend = std::move(backend);
    apply_sign_in_outcome(app, outcome);
    return;
  }
  const std::string safe = platform::terminal_safe_text(text).str();
  if (!safe.empty()) push_notice(app, safe, failed ? StyleSlot::error : StyleSlot::text);
  // A pools write that failed leaves the window showing the file as it is.
  if (!failed || !account) reload_window_lists(app);
}

namespace {

// The card gives the keys back without closing what the rows show.
void leave_card_editor(AccountsWindow& w) {
  w.card.focus = false;
  w.card.name_editor = false;
  w.pool.edit_text.clear();
}

// A click on card line `i`: the first click gives the card the keys on that
// entry, a click on another entry selects it, one on the selected entry runs it.
KeyOutcome card_click(App& app, std::size_t i, platform::MonoTime now) {
  AccountsWindow& w = app.accounts.window;
  const std::size_t at = w.card.scroll + i;
  if (at >= w.card.entries.size() || !card_entry_selectable(w.card.entries[at])) return std::nullopt;
  // The name being typed stays until Enter or Esc ends the editor.
  if (w.card.name_editor) return KeyOutcome(OutDone{});
  if (!w.card.focus) {
    const CardEntry clicked = w.card.entries[at];
    if (!open_card(w)) return std::nullopt;
    for (std::size_t k = 0; k < w.card.entries.size(); ++k)
      if (card_entries_equal(w.card.entries[k], clicked)) w.card.selected = k;
    return KeyOutcome(OutDone{});
  }
  if (at != w.card.selected) {
    w.card.selected = at;
    return KeyOutcome(OutDone{});
  }
  const CardEntry e = w.card.entries[at];
  return perform_accounts_outcome(app, run_card_entry(w, e.kind, e.arg), now);
}

}  // namespace

KeyOutcome accounts_window_click(App& app, std::size_t line, std::size_t column,
                                 platform::MonoTime now) {
  AccountsWindow& w = app.accounts.window;
  if (!w.open || w.view.help || w.confirm || w.view.height < 6 || line <= w.view.first_frame_row) return std::nullopt;
  const std::size_t body = w.view.height - 5;
  const std::size_t i = line - w.view.first_frame_row - 1;  // the body row under the top border
  if (i >= body) return std::nullopt;
  if (w.form) {
    const std::optional<FormBox> box = form_box_geometry(w, app.screen.content_width);
    if (!box || i < box->y || i >= box->y + box->rows || column < box->x ||
        column >= box->x + box->width)
      return std::nullopt;
    return perform_accounts_outcome(app, account_form_click(w, i - box->y), now);
  }
  // The panes as the window was drawn at this width.
  const AccountsGeometry g = accounts_panes(w, app.screen.content_width);
  // A section opens as Tab would open it; the item under the sections saves.
  auto section_click = [&](std::uint8_t item) -> KeyOutcome {
    if (item == kSaveItem)
      return perform_accounts_outcome(app, AccountsOutcome(AccountsOutcomeKind::SaveSettings), now);
    w.view.section_focus = false;
    switch_accounts_section(w, static_cast<WindowSection>(item));
    return KeyOutcome(OutDone{});
  };
  // The section list (from 90 columns), with its left border.
  if (g.wide && column <= kSectionColumns) {
    const std::optional<std::uint8_t> item = section_list_item(w, body, i);
    if (!item) return std::nullopt;
    return section_click(*item);
  }
  const std::size_t list_end = g.list_x + g.list + 1;
  // Narrower, the focused section list fills the list pane.
  if (!g.wide && w.view.section_focus) {
    if (column >= list_end || i > kSaveItem) return std::nullopt;
    return section_click(static_cast<std::uint8_t>(i));
  }
  if (column >= list_end && g.card == 0) return std::nullopt;
  // Right of the list, or the one column while the card has the keys there.
  if (column >= list_end || (w.card.focus && g.card == 0)) return card_click(app, i, now);
  // The rows start below the filter row and its rule where the section draws them.
  const bool filter_rows = has_filter_row(w);
  if (filter_rows && i < 2) return KeyOutcome(OutDone{});
  const std::size_t at = w.view.scroll + i - (filter_rows ? 2 : 0);
  if (at >= w.view.rows.size()) return std::nullopt;
  if (at != w.view.selected || w.view.section_focus || w.card.focus) {
    w.view.selected = at;
    w.view.section_focus = false;
    leave_card_editor(w);
    return KeyOutcome(OutDone{});
  }
  return accounts_window_keys(app, make_key(KeyKind::Enter), now);
}

void accounts_model_refused(App& app, std::string_view why) {
  AccountsWindow& w = app.accounts.window;
  if (!w.open) return;
  w.view.close_on_switch = false;
  w.view.status = std::string(why);
  w.view.status_error = true;
}

void push_accounts_window(App& app, std::vector<std::string>& rows, std::size_t first_row) {
  AccountsWindow& w = app.accounts.window;
  // The input box, the rule and the status line keep their place under the window.
  const std::size_t free_rows = app.screen.rows > first_row + 6 ? app.screen.rows - first_row - 6 : 0;
  // Inline, the live area is a column short of the terminal (the main area's width).
  const std::size_t columns =
      app.screen.full_screen ? app.screen.columns : app.screen.content_width;
  const AccountsGeometry g = fit_accounts_window(w, columns, free_rows, app.screen.full_screen);
  w.view.first_frame_row = first_row;
  draw_accounts_window(w, g, app.screen.theme, rows);
}

void place_accounts_cursor(App& app) {
  const AccountsWindow& w = app.accounts.window;
  if (!w.open || !w.view.cursor) return;
  app.screen.cursor_row = w.view.first_frame_row + w.view.cursor->first;
  app.screen.cursor_column = w.view.cursor->second;
}

}  // namespace vx::tui
