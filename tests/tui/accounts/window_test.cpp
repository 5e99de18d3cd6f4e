// The accounts window without a terminal: its rows and filter, its keys, its
// drawing at fixed widths, and /model against listings of two accounts; the
// keys that reach past the rows (the account chords, the ring's order, the
// wheel, the F1 key table, the Books row) and pastes routed to the form's
// field, an editor or the filter, the keys it leaves kept from the main screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/lang/lang.h"
#include "core/tui_services.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/form.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/app/app.h"
#include "tui/app/event.h"
#include "tui/app/keys.h"
#include "tui/services/checker_rules.h"
#include "tui/services/jobs.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::AccountRow account(std::string name, std::string detail = {}) {
  core::AccountRow r;
  r.address = std::move(name);
  r.detail = std::move(detail);
  return r;
}

core::AccountModelListing card(std::vector<std::string> names) {
  core::AccountModelListing c;
  for (auto& n : names) c.rows.push_back({std::move(n), {}, {}, {}, 0, 0});
  return c;
}

std::shared_ptr<const core::TuiServices> two_accounts() {
  auto s = std::make_shared<core::TuiServices>();
  s->account_rows = [] { return std::vector{account("custom/first"), account("custom/second")}; };
  s->model_cards = [](const std::vector<std::string>& names) {
    std::vector<core::AccountModelListing> cards;
    for (const auto& n : names)
      cards.push_back(n == "custom/first" ? card({"alpha", "beta"}) : card({"beta", "gamma"}));
    return cards;
  };
  return s;
}

AccountsWindow window() {
  AccountsWindow w;
  w.open = true;
  set_window_accounts(w, {account("custom/first"), account("custom/second")});
  set_model_entries(w, {card({"beta", "alpha"}), card({"beta", "gamma"})}, "alpha", "custom/first");
  switch_accounts_section(w, WindowSection::Models);
  return w;
}

std::string rows_text(const AccountsWindow& w) {
  std::string out;
  for (const WindowRow& r : w.view.rows) {
    switch (r.kind) {
      case RowKind::AccountRow:
        out += "A:" + w.lists.accounts[r.index].name;
        break;
      case RowKind::ModelRow:
        out += "M:" + w.lists.model_entries[r.index].choice;
        break;
      case RowKind::GroupRow:
        out += "G:" + row_choice(w, r);
        break;
      case RowKind::SearchAsModelRow:
        out += "S:" + row_choice(w, r);
        break;
      case RowKind::NothingFoundRow:
        out += "nothing";
        break;
      case RowKind::UsageRow:
        out += "usage";
        break;
      case RowKind::NewAccountRow:
        out += "new";
        break;
      case RowKind::ImportRow:
        out += "import";
        break;
      case RowKind::SignedOutRow:
        out += "signed-out";
        break;
      default:
        out += "?";
        break;
    }
    out += ' ';
  }
  return out;
}

TEST(AccountsRows, SectionsAndTheFilter) {
  struct Case {
    WindowSection section;
    std::string filter;
    std::string rows;
    std::string title;
  };
  const std::vector<Case> cases = {
      // The session's model first, then the groups in listing order.
      {WindowSection::Models, "",
       "G:alpha@custom/first G:beta@custom/first G:gamma@custom/second usage new ", "3 models"},
      {WindowSection::Models, "BET",
       "A:custom/first M:beta@custom/first A:custom/second M:beta@custom/second S:BET@custom/first "
       "S:BET@custom/second new ",
       "2/4 models"},
      // Every word must occur; an at sign or a space is no model name to offer.
      {WindowSection::Models, "sec gam", "A:custom/second M:gamma@custom/second new ",
       "1/4 models"},
      {WindowSection::Models, "beta@custom/second", "A:custom/second M:beta@custom/second new ",
       "1/4 models"},
      {WindowSection::Models, "zzz", "nothing S:zzz@custom/first S:zzz@custom/second new ",
       "0/4 models"},
      {WindowSection::Models, "-x", "nothing new ", "0/4 models"},
      // The tail: every account's usage without a filter, a new account always.
      {WindowSection::Accounts, "", "A:custom/first A:custom/second usage new ", "2 accounts"},
      {WindowSection::Accounts, "second", "A:custom/second new ", "1/2 accounts"},
      {WindowSection::Accounts, "third", "nothing new ", "0/2 accounts"},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    switch_accounts_section(w, c.section);
    w.view.filter = c.filter;
    refresh_rows_keep_selection(w);
    EXPECT_EQ(rows_text(w), c.rows) << c.filter;
    EXPECT_EQ(w.view.title, c.title) << c.filter;
  }
}

// The rows under Models and Accounts: usage, the signed out, a new account
// and the import, each only where it belongs; a role being given offers no
// model by a typed name.
TEST(AccountsRows, TheTailRowsAndPickingARole) {
  struct Case {
    WindowSection section;
    std::string filter;
    std::uint8_t picking;
    std::string rows;
    std::string title;
  };
  const std::vector<Case> cases = {
      {WindowSection::Models, "", 0,
       "G:alpha@custom/first G:beta@custom/first G:gamma@custom/second usage signed-out new "
       "import ",
       "3 models"},
      {WindowSection::Accounts, "", 0,
       "A:custom/first A:custom/second usage signed-out new import ", "2 accounts"},
      {WindowSection::Models, "gam", 0,
       "A:custom/second M:gamma@custom/second S:gam@custom/first S:gam@custom/second new ",
       "1/4 models"},
      // Picking lists every model account by account, and a name no list knows is no row.
      {WindowSection::Models, "", kRoleBitChecker,
       "A:custom/first M:alpha@custom/first M:beta@custom/first A:custom/second "
       "M:beta@custom/second M:gamma@custom/second usage signed-out new import ",
       "4 models"},
      {WindowSection::Models, "gpt-9", kRoleBitChecker, "nothing new ", "0/4 models"},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    w.lists.other_side_import = "Windows";
    w.sign_in.marked_signed_out = {"custom/second"};
    w.lists.accounts[1].signs_in = true;
    switch_accounts_section(w, c.section);
    w.view.picking_role = c.picking;
    w.view.filter = c.filter;
    refresh_rows_keep_selection(w);
    EXPECT_EQ(rows_text(w), c.rows) << c.filter;
    EXPECT_EQ(w.view.title, c.title) << c.filter;
  }
}

// An Antigravity model is found, offered and selected by its name with an effort level.
TEST(AccountsRows, AntigravityNamesCarryTheirLevel) {
  AccountsWindow w;
  w.open = true;
  set_window_accounts(w, {account("antigravity"), account("custom/first")});
  set_model_entries(w, {card({"claude-opus-4"}), card({"alpha"})}, "alpha", "custom/first");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude-opus-4-high@antigravity", "A:antigravity M:claude-opus-4@antigravity new "},
      {"claude-opus-4-max",
       "A:antigravity M:claude-opus-4@antigravity S:claude-opus-4-max@custom/first new "},
      {"OPUS-high 4", "A:antigravity M:claude-opus-4@antigravity new "},
      {"opus high", "nothing new "},
      {"alpha-high", "nothing S:alpha-high@antigravity S:alpha-high@custom/first new "},
  };
  for (const auto& [filter, rows] : cases) {
    switch_accounts_section(w, WindowSection::Models);
    w.view.filter = filter;
    refresh_rows_keep_selection(w);
    EXPECT_EQ(rows_text(w), rows) << filter;
  }
  switch_accounts_section(w, WindowSection::Models);
  ASSERT_TRUE(select_row_by_choice(w, "claude-opus-4-high@antigravity"));
  EXPECT_EQ(row_choice(w, w.view.rows[w.view.selected]), "claude-opus-4@antigravity");
  EXPECT_FALSE(select_row_by_choice(w, "alpha-high@custom/first"));
}

TEST(AccountsRows, AccountsAreFoundByTheirOwnNames) {
  AccountsWindow w = window();
  w.lists.display_names = {{"custom/second", "Robin's work"}};
  switch_accounts_section(w, WindowSection::Accounts);
  w.view.filter = "robin WORK";
  refresh_rows_keep_selection(w);
  EXPECT_EQ(rows_text(w), "A:custom/second new ");
  EXPECT_EQ(w.view.title, "1/2 accounts");
  EXPECT_EQ(w.view.selected, 0u);
}

// Where the selection lands after a rebuild.
TEST(AccountsRows, TheSelectionAfterARebuild) {
  // The selected account went: the last account above the tail, not "a new account".
  AccountsWindow w = window();
  switch_accounts_section(w, WindowSection::Accounts);
  w.view.selected = 1;
  set_window_accounts(w, {account("custom/first")});
  refresh_rows_keep_selection(w);
  EXPECT_EQ(rows_text(w), "A:custom/first usage new ");
  EXPECT_EQ(w.view.selected, 0u);

  // A filter that leaves nothing: the nothing-found row at the top, in Models
  // even with the typed name offered below it.
  for (WindowSection section : {WindowSection::Accounts, WindowSection::Models}) {
    AccountsWindow v = window();
    switch_accounts_section(v, section);
    v.view.selected = 2;
    for (char32_t c : std::u32string_view(U"gpt-9")) (void)handle_accounts_key(v, char_key(c));
    ASSERT_FALSE(v.view.rows.empty());
    EXPECT_EQ(v.view.rows[0].kind, RowKind::NothingFoundRow);
    EXPECT_EQ(v.view.selected, 0u) << rows_text(v);
  }

  // Typing leaves an account row for the first model under the filter.
  AccountsWindow m = window();
  m.view.filter = "custom/f";
  refresh_rows_keep_selection(m);
  m.view.selected = 0;
  ASSERT_EQ(m.view.rows[0].kind, RowKind::AccountRow);
  (void)handle_accounts_key(m, make_key(KeyKind::Backspace));
  EXPECT_EQ(m.view.filter, "custom/");
  EXPECT_EQ(row_choice(m, m.view.rows[m.view.selected]), "alpha@custom/first");
}

// F8 and Enter on the import row ask for the import only where there is another side.
TEST(AccountsKeys, TheImportFromTheOtherSide) {
  AccountsWindow w = window();
  const KeyEvent f8 = function_key(8);
  EXPECT_EQ(handle_accounts_key(w, f8).kind, AccountsOutcomeKind::NotHandled);
  w.lists.other_side_import = "Windows";
  EXPECT_EQ(handle_accounts_key(w, f8).kind, AccountsOutcomeKind::ImportOtherSide);
  EXPECT_EQ(handle_accounts_key(w, function_key(8, kShift)).kind, AccountsOutcomeKind::NotHandled);
  switch_accounts_section(w, WindowSection::Accounts);
  (void)handle_accounts_key(w, make_key(KeyKind::End));
  ASSERT_EQ(w.view.rows[w.view.selected].kind, RowKind::ImportRow);
  EXPECT_EQ(handle_accounts_key(w, make_key(KeyKind::Enter)).kind,
            AccountsOutcomeKind::ImportOtherSide);
  // The row is drawn with its key at the right.
  std::vector<std::string> rows;
  const AccountsGeometry g = fit_accounts_window(w, 100, 30, true);
  draw_accounts_window(w, g, Theme{}, rows);
  const auto drawn = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.find("⇄ Import from Windows") != std::string::npos;
  });
  ASSERT_NE(drawn, rows.end());
  EXPECT_NE(drawn->find("F8 "), std::string::npos) << *drawn;
}

TEST(AccountsRows, UnprintableNamesAreLeftOutAndSourcesEscaped) {
  AccountsWindow w;
  set_window_accounts(w, {account("bad\x1b[2Jname"), account("good", "from \x1b[31mthere")});
  ASSERT_EQ(w.lists.accounts.size(), 1u);
  EXPECT_EQ(w.lists.accounts[0].name, "good");
  EXPECT_EQ(w.lists.accounts[0].source.find('\x1b'), std::string::npos)
      << w.lists.accounts[0].source;
  set_model_entries(w, {card({"ok", "evil\x07"})}, "", "");
  ASSERT_EQ(w.lists.model_entries.size(), 1u);
  EXPECT_EQ(w.lists.model_entries[0].choice, "ok@good");
}

TEST(AccountsRows, TheCurrentModelIsListedWhenTheCardLacksIt) {
  AccountsWindow w;
  set_window_accounts(w, {account("custom/first")});
  set_model_entries(w, {card({"beta"})}, "own", "custom/first");
  ASSERT_EQ(w.lists.model_entries.size(), 2u);
  EXPECT_EQ(w.lists.model_entries[0].choice, "own@custom/first");
  EXPECT_EQ(w.lists.model_entries[0].origin, "current");
}

TEST(AccountsKeys, SectionsGroupsFilterAndEnter) {
  AccountsWindow w = window();
  auto key = [&](KeyEvent k) { return handle_accounts_key(w, k); };
  EXPECT_EQ(key(make_key(KeyKind::Tab, kShift)).kind, AccountsOutcomeKind::Done);
  EXPECT_EQ(w.view.section, WindowSection::Books);
  (void)key(make_key(KeyKind::Tab));
  EXPECT_EQ(w.view.section, WindowSection::Models);

  // Right unfolds beta into its two accounts; Left folds it back.
  (void)key(make_key(KeyKind::Down));
  (void)key(make_key(KeyKind::Right));
  EXPECT_EQ(rows_text(w),
            "G:alpha@custom/first G:beta@custom/first M:beta@custom/first M:beta@custom/second "
            "G:gamma@custom/second usage new ");
  (void)key(make_key(KeyKind::Down));
  AccountsOutcome use = key(make_key(KeyKind::Enter));
  EXPECT_EQ(use.kind, AccountsOutcomeKind::UseModel);
  EXPECT_EQ(use.text, "beta@custom/second");
  EXPECT_TRUE(w.view.close_on_switch);
  (void)key(make_key(KeyKind::Left));
  EXPECT_EQ(rows_text(w),
            "G:alpha@custom/first G:beta@custom/first G:gamma@custom/second usage new ");
  EXPECT_EQ(w.view.selected, 1u);

  // Typing filters; Esc empties the filter, a second Esc closes.
  for (char32_t c : U"gam") (void)key(char_key(c));
  EXPECT_EQ(w.view.filter, "gam");
  EXPECT_EQ(rows_text(w).substr(0, 38), "A:custom/second M:gamma@custom/second ");
  EXPECT_EQ(w.view.selected, 1u);  // the first model, not its account
  (void)key(make_key(KeyKind::Backspace));
  EXPECT_EQ(w.view.filter, "ga");
  EXPECT_EQ(key(make_key(KeyKind::Esc)).kind, AccountsOutcomeKind::Done);
  EXPECT_TRUE(w.view.filter.empty());
  EXPECT_EQ(key(make_key(KeyKind::Esc)).kind, AccountsOutcomeKind::Close);

  // Left gives the section list the keys: Up from Models lands on Save, Down
  // from Save on Models again.
  (void)key(make_key(KeyKind::Left));
  ASSERT_TRUE(w.view.section_focus);
  (void)key(make_key(KeyKind::Up));
  EXPECT_EQ(w.view.section_cursor, kSaveItem);
  EXPECT_EQ(w.view.section, WindowSection::Models);
  (void)key(make_key(KeyKind::Down));
  (void)key(make_key(KeyKind::Down));
  EXPECT_EQ(w.view.section, WindowSection::Accounts);
}

TEST(AccountsDraw, WidthsSectionListAndTooSmall) {
  const Theme plain{};
  struct Case {
    std::size_t columns;
    std::size_t free_rows;
    std::string first_row;
  };
  const std::vector<Case> cases = {
      {120, 30, "┌ settings ──────┬ Models "},
      {90, 30, "┌ settings ──────┬ Models "},
      {89, 30, "┌ Models "},
      {31, 30, "models: make the window larger…"},
      {80, 8, "models: make the window larger; Esc closes"},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    std::vector<std::string> rows;
    const AccountsGeometry g = fit_accounts_window(w, c.columns, c.free_rows, true);
    draw_accounts_window(w, g, plain, rows);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].substr(0, c.first_row.size()), c.first_row) << c.columns;
    if (g.height == 0) {
      EXPECT_EQ(rows.size(), 1u);
      continue;
    }
    EXPECT_EQ(rows.size(), c.free_rows);
    for (const std::string& r : rows) EXPECT_EQ(styled_width(r), c.columns) << r;
    ASSERT_TRUE(w.view.cursor);
    EXPECT_EQ(w.view.cursor->first, 1u);
    EXPECT_EQ(w.view.cursor->second, c.columns >= 90 ? 21u : 4u);
    if (c.columns < 90) continue;
    // The longest section's name keeps a blank before the border.
    const auto integrations = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
      return r.find("Integrations") != std::string::npos;
    });
    ASSERT_NE(integrations, rows.end()) << c.columns;
    EXPECT_NE(integrations->find("│   Integrations │"), std::string::npos) << *integrations;
  }
}

// The hint row names the keys of what has them: the form, the card, the
// section list, the rows of each section.
TEST(AccountsDraw, TheHintRow) {
  core::ProviderServiceRow custom;
  custom.name = "custom";
  core::ProviderServiceRow deepseek;
  deepseek.name = "deepseek";
  struct Case {
    std::string what;
    std::size_t columns;
    std::function<void(AccountsWindow&)> set;
    std::string hint;
  };
  const auto section = [](WindowSection s, std::string filter = {}) {
    return [s, filter](AccountsWindow& w) {
      switch_accounts_section(w, s);
      w.view.filter = filter;
      refresh_rows_keep_selection(w);
    };
  };
  const auto form = [](std::vector<core::ProviderServiceRow> providers, std::uint8_t stage,
                       std::optional<std::string> account, bool access_key = false) {
    return [=](AccountsWindow& w) {
      (void)open_account_form(w);
      w.form->providers = providers;
      w.form->stage = stage;
      w.form->account = account;
      w.form->access_key = access_key;
    };
  };
  const std::vector<Case> cases = {
      {"models", 100, section(WindowSection::Models),
       "↑↓ move · type to search · Enter use · → accounts · Tab section · F1 keys"},
      {"models filtered", 100, section(WindowSection::Models, "gam"),
       "↑↓ move · Enter use · → card · Esc clears"},
      {"accounts", 100, section(WindowSection::Accounts),
       "↑↓ move · Enter card · «+ Add an account» adds · Tab section · Esc close"},
      {"accounts signed out", 100,
       [](AccountsWindow& w) {
         switch_accounts_section(w, WindowSection::Accounts);
         w.lists.accounts[0].signed_out_mark = true;
       },
       "↑↓ move · Enter sign in · → card · Tab section · Esc close"},
      {"pools", 100, section(WindowSection::Pools),
       "↑↓ move · Enter policy or member · → card · Tab section · Esc close"},
      {"roles", 100, section(WindowSection::Roles),
       "↑↓ move · Enter change · Tab section · F1 keys · Esc close"},
      {"permissions", 100, section(WindowSection::Permissions),
       "↑↓ move · Enter choose · Tab section · Esc close"},
      {"session", 100, section(WindowSection::Session),
       "↑↓ move · Enter change · Tab section · Esc close · ↻ live · ⏻ next start"},
      {"session narrow", 75, section(WindowSection::Session),
       "↑↓ move · type to search · Enter change · Tab section · Esc close"},
      {"goal filtered", 100, section(WindowSection::Goal, "time"),
       "↑↓ move · Enter change · Esc clears"},
      {"appearance", 100, section(WindowSection::Appearance),
       "↑↓ try on · Enter choose · Tab section · Esc close"},
      {"appearance filtered", 100, section(WindowSection::Appearance, "nord"),
       "↑↓ move · Enter change · Esc clears"},
      {"below 60", 59, section(WindowSection::Accounts), "Enter use · → card · ← sections"},
      {"picking a role", 100, [](AccountsWindow& w) { w.view.picking_role = kRoleBitChecker; },
       "Enter gives the role · type to filter · Esc back"},
      {"section list", 100, [](AccountsWindow& w) { w.view.section_focus = true; },
       "↑↓ section · Enter or → open · Esc close"},
      {"provider list", 100, form({deepseek}, 0, std::nullopt),
       "type to search · ↑↓ move · Enter choose · Esc close"},
      {"new custom", 100, form({custom}, 1, std::nullopt),
       "↑↓ field · ←/→ choose · Enter save · Esc back to the list"},
      {"new other", 100, form({deepseek}, 1, std::nullopt),
       "↑↓ field · ←/→ choose · Enter sign in · Esc back to the list"},
      {"custom changed", 100, form({}, 1, "custom/x"),
       "↑↓ field · ←/→ choose · Enter save · Esc cancel"},
      {"access key", 100, form({}, 1, "custom/x", true),
       "↑↓ field · ←/→ choose · Enter sign in · Esc cancel"},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    c.set(w);
    std::vector<std::string> rows;
    const AccountsGeometry g = fit_accounts_window(w, c.columns, 30, true);
    draw_accounts_window(w, g, Theme{}, rows);
    ASSERT_GE(rows.size(), 2u) << c.what;
    EXPECT_EQ(rows[rows.size() - 2],
              "│ " + c.hint + std::string(c.columns - 4 - styled_width(c.hint), ' ') + " │")
        << c.what;
  }
  // The form's hints speak the interface language.
  core::set_interface_language(core::Language::Russian);
  AccountsWindow w = window();
  form({custom}, 1, std::nullopt)(w);
  std::vector<std::string> rows;
  draw_accounts_window(w, fit_accounts_window(w, 100, 30, true), Theme{}, rows);
  core::set_interface_language(core::Language::English);
  EXPECT_NE(rows[rows.size() - 2].find("Esc назад к списку"), std::string::npos)
      << rows[rows.size() - 2];
}

App app_with_lists() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  options.model = "alpha";
  options.account = "custom/first";
  App app = new_app(options, lookup);
  app.accounts.window.lists.services = two_accounts();
  return app;
}

std::string switch_choice(const KeyOutcome& out) {
  if (!out) return "none";
  const auto* worker = std::get_if<OutWorker>(&*out);
  if (!worker) return "no switch";
  const auto* request = std::get_if<core::SwitchModelRequest>(&worker->command.payload);
  return request ? request->choice.text() : "no request";
}

TEST(AccountsCommand, ModelByNameAndByChoice) {
  App app = app_with_lists();
  app.session.model = "alpha";
  app.session.account = "custom/first";
  // Both accounts list beta: the session's account wins.
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "beta")), "beta@custom/first");
  EXPECT_FALSE(app.accounts.window.open);
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "GAMMA")), "gamma@custom/second");
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "delta@custom/second")),
            "delta@custom/second");

  // A name that no entry is but one listed model holds: that model is taken.
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "amm")), "gamma@custom/second");
  EXPECT_FALSE(app.accounts.window.open);
  // Two listed models hold it: the window stays filtered, the first of them selected.
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "et")), "no switch");
  ASSERT_TRUE(app.accounts.window.open);
  EXPECT_EQ(app.accounts.window.view.filter, "et");
  EXPECT_EQ(row_choice(app.accounts.window, *selected_row(app.accounts.window)),
            "beta@custom/first");
  app.accounts.window.open = false;
  app.accounts.window.view.filter.clear();

  // Nothing to choose from: the notice says how to take it as typed, in the
  // transcript and on the filtered window, whose rows offer just that.
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "nope")), "no switch");
  const std::string nope = "no list knows a model «nope»: `/model nope@ACCOUNT` takes it as typed";
  EXPECT_EQ(app.transcript.last_notice.value_or(""), nope);
  ASSERT_TRUE(app.accounts.window.open);
  EXPECT_EQ(app.accounts.window.view.filter, "nope");
  EXPECT_EQ(app.accounts.window.view.status, nope);
  EXPECT_NE(rows_text(app.accounts.window).find("S:nope@custom/second"), std::string::npos)
      << rows_text(app.accounts.window);
  app.accounts.window.open = false;
  app.accounts.window.view.filter.clear();

  EXPECT_EQ(switch_choice(accounts_command(app, "accounts", "")), "no switch");
  EXPECT_EQ(app.accounts.window.view.section, WindowSection::Accounts);
  EXPECT_FALSE(accounts_command(app, "theme", "nord"));
  EXPECT_TRUE(accounts_command(app, "theme", ""));
  EXPECT_EQ(app.accounts.window.view.section, WindowSection::Appearance);
}

// A model taken off its account's list: the lists are read again, and the selection on the
// row that went falls to the last model above the tail rows, never onto them.
TEST(AccountsCommand, ARemovedModelLeavesTheSelectionOnTheRowAbove) {
  App app = app_with_lists();
  auto listed = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"alpha", "beta", "gamma"});
  auto services = std::make_shared<core::TuiServices>();
  services->account_rows = [] { return std::vector{account("custom/first")}; };
  services->model_cards = [listed](const std::vector<std::string>& names) {
    return std::vector<core::AccountModelListing>(names.size(), card(*listed));
  };
  app.accounts.window.lists.services = services;
  open_accounts_window(app, WindowSection::Models);
  AccountsWindow& w = app.accounts.window;
  ASSERT_EQ(rows_text(w),
            "G:alpha@custom/first G:beta@custom/first G:gamma@custom/first usage new ");
  for (const auto& [name, left, selected] :
       {std::tuple{"gamma", "G:alpha@custom/first G:beta@custom/first usage new ",
                   "beta@custom/first"},
        std::tuple{"beta", "G:alpha@custom/first usage new ", "alpha@custom/first"}}) {
    ASSERT_TRUE(select_row_by_choice(w, std::string(name) + "@custom/first"));
    std::erase(*listed, name);
    account_work_done(app, true, false, "removed");
    EXPECT_EQ(rows_text(w), left) << name;
    ASSERT_NE(selected_row(w), nullptr);
    EXPECT_EQ(row_choice(w, *selected_row(w)), selected) << name;
  }
}

TEST(AccountsCommand, AChangeDuringATurnSaysItWaits) {
  App app = app_with_lists();
  app.turn.run_state = RunState::Working;
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "gamma@custom/second")),
            "gamma@custom/second");
  EXPECT_EQ(app.transcript.last_notice.value_or(""),
            "the model will change after the turn: gamma@custom/second");
}

TEST(AccountsCommand, TheWindowClosesOnceTheWorkerSwitched) {
  App app = app_with_lists();
  open_accounts_window(app, WindowSection::Models);
  ASSERT_TRUE(app.accounts.window.open);
  app.accounts.window.view.selected = 2;  // gamma
  KeyOutcome out = accounts_window_keys(app, make_key(KeyKind::Enter));
  EXPECT_EQ(switch_choice(out), "gamma@custom/second");
  EXPECT_TRUE(app.accounts.window.open);
  accounts_model_refused(app, "no key for custom/second");
  EXPECT_TRUE(app.accounts.window.open);
  EXPECT_EQ(app.accounts.window.view.status, "no key for custom/second");
  out = accounts_window_keys(app, make_key(KeyKind::Enter));
  accounts_model_switched(app);
  EXPECT_FALSE(app.accounts.window.open);
}

// Permissions: Enter on a domain leaves it unchecked for the project, or
// checks it again; the first three stay checked whatever is asked.
TEST(AccountsPermissions, EnterOnADomainWritesTheProjectsMask) {
  test::TempDir config;
  test::TempDir project;
  App app = app_with_lists();
  app.session.config_dir = config.path();
  app.session.project_dir = project.path();
  const platform::MonoTime now{std::chrono::seconds(50)};
  open_accounts_window(app, WindowSection::Permissions);
  AccountsWindow& w = app.accounts.window;
  // The two modes and the checker's row stand above the domains.
  ASSERT_EQ(w.view.rows.size(), 11u);
  EXPECT_EQ(w.view.rows[6], (WindowRow{RowKind::DomainRow, 3}));
  w.view.selected = 6;
  KeyOutcome out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutWorker>(*out));
  EXPECT_EQ(std::get<OutWorker>(*out).command.kind, core::WorkerCommandKind::ReloadPermissions);
  EXPECT_EQ(app.screen.flash,
            "unchecked in this project: destruction · written into your permissions.toml");
  EXPECT_EQ(w.lists.unchecked_domains, 0x08);
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  EXPECT_EQ(app.screen.flash,
            "every domain of the checker is checked in this project · written into your "
            "permissions.toml");
  EXPECT_EQ(w.lists.unchecked_domains, 0);
  w.view.selected = 3;
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_EQ(w.view.status,
            "this domain is always checked: keys, the agent's own settings and your own words stay "
            "guarded");
  // A mask naming them anyway keeps only what may be unchecked.
  (void)set_unchecked_domains(app, 0x81, now);
  EXPECT_EQ(app.screen.flash,
            "unchecked in this project: scope · written into your permissions.toml");
  EXPECT_NE(test::read_file(config.path() / "permissions.toml").find("unchecked = [\"scope\"]"),
            std::string::npos);
  // No settings directory: said so, nothing for the worker.
  app.session.config_dir.reset();
  w.view.selected = 7;
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_EQ(app.transcript.last_notice.value_or(""),
            "the checker's domains were not written: there is no settings directory");
}

// Selects the first row of a kind, optionally the one standing for `index`.
void select(AccountsWindow& w, RowKind kind, std::optional<std::uint32_t> index = std::nullopt) {
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == kind && (!index || w.view.rows[i].index == *index)) {
      w.view.selected = i;
      return;
    }
  FAIL() << "no such row";
}

std::size_t entry_named(const AccountsWindow& w, std::string_view choice) {
  for (std::size_t i = 0; i < w.lists.model_entries.size(); ++i)
    if (w.lists.model_entries[i].choice == choice) return i;
  ADD_FAILURE() << "no entry " << choice;
  return 0;
}

AccountsOutcome press(AccountsWindow& w, KeyEvent key) {
  return handle_accounts_key(w, key);
}

TEST(AccountsKeyChords, BalanceCatalogAndTheRingFromTheRows) {
  AccountsWindow w = window();
  w.view.height = 18;
  const KeyEvent ctrl_up = make_key(KeyKind::Up, kCtrl);
  const KeyEvent ctrl_down = make_key(KeyKind::Down, kCtrl);
  struct Case {
    WindowSection section;
    RowKind row;
    std::optional<std::uint32_t> index;
    KeyEvent key;
    AccountsOutcomeKind kind;
    std::string text;
  };
  const std::size_t beta = entry_named(w, "beta@custom/first");
  w.lists.model_entries[beta].ring_place = 1;
  w.lists.model_entries[beta].roles = kRoleBitRing;
  const std::size_t gamma = entry_named(w, "gamma@custom/second");
  const std::vector<Case> cases = {
      // An account row, and a model row standing for its account.
      {WindowSection::Accounts, RowKind::AccountRow, 1, char_key('b', kCtrl),
       AccountsOutcomeKind::CheckBalance, "custom/second"},
      {WindowSection::Accounts, RowKind::AccountRow, 0, char_key('g', kCtrl),
       AccountsOutcomeKind::FetchCatalog, "custom/first"},
      {WindowSection::Models, RowKind::ModelRow, static_cast<std::uint32_t>(gamma),
       char_key('g', kCtrl), AccountsOutcomeKind::FetchCatalog, "custom/second"},
      // Rows that name no account leave the chords.
      {WindowSection::Accounts, RowKind::UsageRow, std::nullopt, char_key('b', kCtrl),
       AccountsOutcomeKind::NotHandled, ""},
      {WindowSection::Books, RowKind::BooksRow, std::nullopt, char_key('g', kCtrl),
       AccountsOutcomeKind::NotHandled, ""},
      // Ctrl+Up and Ctrl+Down move a model of the ring; others are told why not.
      {WindowSection::Models, RowKind::ModelRow, static_cast<std::uint32_t>(beta), ctrl_up,
       AccountsOutcomeKind::MoveInRing, "beta@custom/first"},
      {WindowSection::Models, RowKind::ModelRow, static_cast<std::uint32_t>(gamma), ctrl_down,
       AccountsOutcomeKind::Notice, "the model is not in the rotation: put it into the ring first"},
      {WindowSection::Accounts, RowKind::AccountRow, 0, ctrl_down, AccountsOutcomeKind::NotHandled,
       ""},
      {WindowSection::Roles, RowKind::RoleRow,
       static_cast<std::uint32_t>(kRoleBitRing | (beta + 1) << 8), ctrl_down,
       AccountsOutcomeKind::MoveInRing, "beta@custom/first"},
  };
  for (const Case& c : cases) {
    switch_accounts_section(w, c.section);
    // A filter lists the models under their accounts.
    if (c.section == WindowSection::Models) {
      w.view.filter = "a";
      rebuild_account_rows(w);
    }
    select(w, c.row, c.index);
    const std::size_t before = w.view.selected;
    const AccountsOutcome out = press(w, c.key);
    EXPECT_EQ(out.kind, c.kind) << static_cast<int>(c.section) << " " << static_cast<int>(c.row);
    EXPECT_EQ(out.text, c.text);
    if (c.kind == AccountsOutcomeKind::MoveInRing) {
      EXPECT_EQ(out.mask, c.key.kind() == KeyKind::Up ? 1 : 0);
    }
    // A chord never walks the rows.
    EXPECT_EQ(w.view.selected, before);
  }
  // With the card holding the keys the chords answer the same.
  switch_accounts_section(w, WindowSection::Accounts);
  select(w, RowKind::AccountRow, 1);
  ASSERT_TRUE(open_card(w));
  EXPECT_EQ(press(w, char_key('b', kCtrl)).kind, AccountsOutcomeKind::CheckBalance);
  EXPECT_EQ(press(w, char_key('g', kCtrl)).text, "custom/second");
}

TEST(AccountsKeyChords, TheWheelWalksTheRowsByThreeAndStopsAtTheEnds) {
  AccountsWindow w;
  w.open = true;
  w.view.height = 18;
  std::vector<core::AccountRow> many;
  for (int i = 0; i < 7; ++i) many.push_back(account("custom/a" + std::to_string(i)));
  set_window_accounts(w, many);
  switch_accounts_section(w, WindowSection::Accounts);
  ASSERT_GE(w.view.rows.size(), 8u);
  const std::size_t last = w.view.rows.size() - 1;
  std::vector<std::size_t> seen;
  for (KeyKind k :
       {KeyKind::WheelForward, KeyKind::WheelForward, KeyKind::WheelForward, KeyKind::WheelForward,
        KeyKind::WheelBack, KeyKind::WheelBack, KeyKind::WheelBack, KeyKind::WheelBack}) {
    EXPECT_EQ(press(w, make_key(k)).kind, AccountsOutcomeKind::Done);
    seen.push_back(w.view.selected);
  }
  const std::vector<std::size_t> want = {3,        6,        std::min<std::size_t>(9, last), last,
                                         last - 3, last - 6, last >= 9 ? last - 9 : 0,       0};
  EXPECT_EQ(seen, want);
}

std::vector<std::string> drawn(AccountsWindow& w, std::size_t columns, std::size_t free_rows) {
  std::vector<std::string> rows;
  const AccountsGeometry g = fit_accounts_window(w, columns, free_rows, true);
  draw_accounts_window(w, g, Theme{}, rows);
  return rows;
}

TEST(AccountsKeyTable, FOneShowsItScrollsAndHidesIt) {
  AccountsWindow w = window();
  w.view.height = 18;
  std::vector<std::string> rows = drawn(w, 100, 10);  // five lines of the table show
  const KeyEvent f1 = function_key(1);
  ASSERT_EQ(press(w, f1).kind, AccountsOutcomeKind::Done);
  ASSERT_TRUE(w.view.help);
  rows = drawn(w, 100, 10);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_NE(rows[0].find("┬ Keys "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("^ is Ctrl: the card and the list print ^O for Ctrl+O"),
            std::string::npos);
  EXPECT_NE(rows[5].find("→  ←            a model's accounts and card · fold, the sections"),
            std::string::npos);
  EXPECT_NE(rows[8].find("↑↓ scroll · Esc back"), std::string::npos);
  for (const std::string& r : rows) EXPECT_EQ(styled_width(r), 100u) << r;

  // Scrolling stays within the twenty lines; other keys change nothing.
  struct Step {
    KeyEvent key;
    std::size_t scroll;
  };
  const std::vector<Step> steps = {
      {make_key(KeyKind::Up), 0},
      {make_key(KeyKind::Down), 1},
      {make_key(KeyKind::WheelForward), 2},
      {make_key(KeyKind::PageDown), 7},
      {make_key(KeyKind::End), 15},
      {make_key(KeyKind::Down), 15},
      {make_key(KeyKind::PageUp), 10},
      {make_key(KeyKind::WheelBack), 9},
      {make_key(KeyKind::Home), 0},
      {make_key(KeyKind::Enter), 0},
      {char_key('x'), 0},
      {char_key('n', kCtrl), 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(press(w, s.key).kind, AccountsOutcomeKind::Done);
    EXPECT_EQ(w.view.help_scroll, s.scroll);
  }
  EXPECT_TRUE(w.view.help);
  EXPECT_FALSE(w.form);
  EXPECT_TRUE(w.view.filter.empty());
  (void)press(w, make_key(KeyKind::End));
  rows = drawn(w, 100, 10);
  EXPECT_NE(rows[5].find("¶ suggester · * edited and not yet saved"), std::string::npos);
  (void)press(w, make_key(KeyKind::Esc));
  EXPECT_FALSE(w.view.help);
  EXPECT_TRUE(w.open);
  (void)press(w, f1);
  EXPECT_EQ(w.view.help_scroll, 0u);
  (void)press(w, f1);
  EXPECT_FALSE(w.view.help);
  rows = drawn(w, 100, 10);
  EXPECT_NE(rows[0].find("┬ Models "), std::string::npos) << rows[0];
}

TEST(AccountsBooks, TheOneRowOpensTheBooksWindow) {
  AccountsWindow w = window();
  w.view.height = 18;
  switch_accounts_section(w, WindowSection::Books);
  ASSERT_EQ(w.view.rows, (std::vector<WindowRow>{{RowKind::BooksRow, 0}}));
  const std::vector<std::string> rows = drawn(w, 160, 20);
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  EXPECT_NE(all.find("mirrath's books — the shelf and the books on for this project"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Enter — the books' window: s — the shelf, Space — a book on or off · Tab "
                     "section · Esc close"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("not built"), std::string::npos);
  EXPECT_EQ(press(w, make_key(KeyKind::Enter)).kind, AccountsOutcomeKind::OpenBooks);
}

App app_with_window() {
  App app = app_with_lists();
  open_accounts_window(app, WindowSection::Accounts);
  app.accounts.window.view.height = 18;
  return app;
}

TEST(AccountsWindowKeys, WhatTheWindowLeavesGoesToTheMainScreen) {
  App app = app_with_window();
  AccountsWindow& w = app.accounts.window;
  const platform::MonoTime now{};
  // Typing stays in the window, never in the input line hidden under it.
  switch_accounts_section(w, WindowSection::Pools);
  KeyOutcome typed = handle_key(app, char_key('x'), now);
  ASSERT_TRUE(typed);
  EXPECT_TRUE(app.line.input.empty());
  EXPECT_TRUE(w.open);
  switch_accounts_section(w, WindowSection::Accounts);
  // A key the window leaves, such as Ctrl+D, is the main screen's.
  EXPECT_FALSE(accounts_window_keys(app, char_key('d', kCtrl), now));
  // On an account Ctrl+G asks for its catalogue, Ctrl+B for what is left.
  select(w, RowKind::AccountRow, 1);
  app.services.state.window_jobs.clear();
  w.view.status.clear();
  (void)handle_key(app, char_key('g', kCtrl), now);
  EXPECT_EQ(w.view.status, "asking the provider…");
  (void)handle_key(app, char_key('b', kCtrl), now);
  ASSERT_EQ(app.services.state.window_jobs.size(), 2u);
  EXPECT_EQ(app.services.state.window_jobs[0].kind, kJobFetchCatalog);
  EXPECT_EQ(app.services.state.window_jobs[0].name, "custom/second");
  EXPECT_EQ(app.services.state.window_jobs[1].kind, kJobReadUsage);
  // F1 is the window's table, not the main screen's key table.
  (void)handle_key(app, function_key(1), now);
  EXPECT_TRUE(w.view.help);
  EXPECT_FALSE(app.text.pager.open);
  (void)handle_key(app, make_key(KeyKind::Esc), now);
  EXPECT_FALSE(w.view.help);
  // Without a shelf the Books row says why and the window closes.
  switch_accounts_section(w, WindowSection::Books);
  app.books.reset();
  (void)handle_key(app, make_key(KeyKind::Enter), now);
  EXPECT_FALSE(w.open);
  EXPECT_EQ(app.transcript.last_notice.value_or(""),
            "no books here: there is no configuration or data directory to keep them in");
}

TEST(AccountsWindowPaste, GoesToTheFormsFieldTheEditorOrTheFilter) {
  App app = app_with_window();
  AccountsWindow& w = app.accounts.window;
  auto paste = [&](std::string text) {
    (void)dispatch_key_event(app, PasteText{std::move(text)}, {});
  };

  // The form's key field: masked, wiped with the form, never in the filter.
  (void)open_account_form(w);
  w.form->stage = 1;
  w.form->focus = FormField::Key;
  paste("  sk-paste-456\n");
  EXPECT_EQ(w.form->key, "sk-paste-456");
  EXPECT_TRUE(w.view.filter.empty());
  const std::vector<std::string> rows = drawn(w, 100, 24);
  std::string all;
  for (const std::string& r : rows) all += r;
  EXPECT_EQ(all.find("sk-paste-456"), std::string::npos);
  EXPECT_NE(all.find("••••••••••••"), std::string::npos) << all;
  // Several lines, a tab or an escape are refused, the field kept.
  for (std::string bad : {"sk-a\nsk-b", "sk\tx", "sk\x1b[2J"}) {
    w.view.status.clear();
    paste(bad);
    EXPECT_EQ(w.view.status, "Paste a single line without control characters");
    EXPECT_TRUE(w.view.status_error);
    EXPECT_EQ(w.form->key, "sk-paste-456");
  }
  // A key longer than the field's room grows it whole.
  const std::string long_key(700, 'k');
  paste(long_key);
  EXPECT_EQ(w.form->key, "sk-paste-456" + long_key);
  // The provider list's search takes it as typed.
  w.form->stage = 0;
  paste("deep");
  EXPECT_EQ(w.form->search, "deep");
  close_account_form(w);

  // The account-name editor keeps its refusals and its 32 characters.
  select(w, RowKind::AccountRow, 0);
  ASSERT_TRUE(open_card(w));
  w.card.name_editor = true;
  paste("my \"work\" \\ account with a name far too long");
  EXPECT_EQ(w.pool.edit_text, "my work  account with a name far");
  (void)handle_accounts_key(w, make_key(KeyKind::Esc));
  w.card.focus = false;
  EXPECT_FALSE(w.card.name_editor);

  // Otherwise the filter, which chooses the first model as typing does.
  switch_accounts_section(w, WindowSection::Models);
  select(w, RowKind::NewAccountRow);
  paste("gam");
  EXPECT_EQ(w.view.filter, "gam");
  EXPECT_EQ(w.view.rows[w.view.selected].kind, RowKind::ModelRow);
  // Where typing goes nowhere, neither does a paste: the card, the section
  // list of a section without a filter, the rows of Pools.
  ASSERT_TRUE(open_card(w));
  paste("x");
  EXPECT_EQ(w.view.filter, "gam");
  w.card.focus = false;
  switch_accounts_section(w, WindowSection::Pools);
  paste("x");
  EXPECT_TRUE(w.view.filter.empty());
  (void)handle_accounts_key(w, make_key(KeyKind::Left));
  ASSERT_TRUE(w.view.section_focus);
  paste("x");
  EXPECT_TRUE(w.view.filter.empty());
  switch_accounts_section(w, WindowSection::Models);
  paste("gam");
  // Under the key table, or in a terminal too small for the window, nothing takes it.
  w.view.help = true;
  paste("ma");
  EXPECT_EQ(w.view.filter, "gam");
  w.view.help = false;
  (void)drawn(w, 31, 20);
  paste("ma");
  EXPECT_EQ(w.view.filter, "gam");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
