// The accounts window without a terminal: its rows and filter, its keys, its
// drawing at fixed widths, and /model against listings of two accounts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/tui_services.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/rows.h"
#include "tui/app.h"
#include "tui/app/checker_rules.h"
#include "tui/fold.h"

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
  for (const WindowRow& r : w.rows) {
    switch (r.kind) {
      case RowKind::AccountRow: out += "A:" + w.accounts[r.index].name; break;
      case RowKind::ModelRow: out += "M:" + w.model_entries[r.index].choice; break;
      case RowKind::GroupRow: out += "G:" + row_choice(w, r); break;
      case RowKind::SearchAsModelRow: out += "S:" + row_choice(w, r); break;
      case RowKind::NothingFoundRow: out += "nothing"; break;
      case RowKind::UsageRow: out += "usage"; break;
      case RowKind::NewAccountRow: out += "new"; break;
      default: out += "?"; break;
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
      {WindowSection::Models, "", "G:alpha@custom/first G:beta@custom/first G:gamma@custom/second ",
       "3 models"},
      {WindowSection::Models, "BET",
       "A:custom/first M:beta@custom/first A:custom/second M:beta@custom/second S:BET@custom/first "
       "S:BET@custom/second ",
       "2/4 models"},
      // Every word must occur; an at sign or a space is no model name to offer.
      {WindowSection::Models, "sec gam", "A:custom/second M:gamma@custom/second ", "1/4 models"},
      {WindowSection::Models, "beta@custom/second", "A:custom/second M:beta@custom/second ",
       "1/4 models"},
      {WindowSection::Models, "zzz", "nothing S:zzz@custom/first S:zzz@custom/second ", "0/4 models"},
      {WindowSection::Models, "-x", "nothing ", "0/4 models"},
      // The tail: every account's usage without a filter, a new account always.
      {WindowSection::Accounts, "", "A:custom/first A:custom/second usage new ", "2 accounts"},
      {WindowSection::Accounts, "second", "A:custom/second new ", "1/2 accounts"},
      {WindowSection::Accounts, "third", "nothing new ", "0/2 accounts"},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    switch_accounts_section(w, c.section);
    w.filter = c.filter;
    refresh_rows_keep_selection(w);
    EXPECT_EQ(rows_text(w), c.rows) << c.filter;
    EXPECT_EQ(w.title, c.title) << c.filter;
  }
}

TEST(AccountsRows, UnprintableNamesAreLeftOutAndSourcesEscaped) {
  AccountsWindow w;
  set_window_accounts(w, {account("bad\x1b[2Jname"), account("good", "from \x1b[31mthere")});
  ASSERT_EQ(w.accounts.size(), 1u);
  EXPECT_EQ(w.accounts[0].name, "good");
  EXPECT_EQ(w.accounts[0].source.find('\x1b'), std::string::npos) << w.accounts[0].source;
  set_model_entries(w, {card({"ok", "evil\x07"})}, "", "");
  ASSERT_EQ(w.model_entries.size(), 1u);
  EXPECT_EQ(w.model_entries[0].choice, "ok@good");
}

TEST(AccountsRows, TheCurrentModelIsListedWhenTheCardLacksIt) {
  AccountsWindow w;
  set_window_accounts(w, {account("custom/first")});
  set_model_entries(w, {card({"beta"})}, "own", "custom/first");
  ASSERT_EQ(w.model_entries.size(), 2u);
  EXPECT_EQ(w.model_entries[0].choice, "own@custom/first");
  EXPECT_EQ(w.model_entries[0].origin, "current");
}

TEST(AccountsKeys, SectionsGroupsFilterAndEnter) {
  AccountsWindow w = window();
  auto key = [&](KeyEvent k) { return handle_accounts_key(w, k); };
  EXPECT_EQ(key(make_key(KeyKind::Tab, kShift)).kind, AccountsOutcomeKind::Done);
  EXPECT_EQ(w.section, WindowSection::Books);
  (void)key(make_key(KeyKind::Tab));
  EXPECT_EQ(w.section, WindowSection::Models);

  // Right unfolds beta into its two accounts; Left folds it back.
  (void)key(make_key(KeyKind::Down));
  (void)key(make_key(KeyKind::Right));
  EXPECT_EQ(rows_text(w),
            "G:alpha@custom/first G:beta@custom/first M:beta@custom/first M:beta@custom/second "
            "G:gamma@custom/second ");
  (void)key(make_key(KeyKind::Down));
  AccountsOutcome use = key(make_key(KeyKind::Enter));
  EXPECT_EQ(use.kind, AccountsOutcomeKind::UseModel);
  EXPECT_EQ(use.text, "beta@custom/second");
  EXPECT_TRUE(w.close_on_switch);
  (void)key(make_key(KeyKind::Left));
  EXPECT_EQ(rows_text(w), "G:alpha@custom/first G:beta@custom/first G:gamma@custom/second ");
  EXPECT_EQ(w.selected, 1u);

  // Typing filters; Esc empties the filter, a second Esc closes.
  for (char32_t c : U"gam") (void)key(char_key(c));
  EXPECT_EQ(w.filter, "gam");
  EXPECT_EQ(rows_text(w).substr(0, 38), "A:custom/second M:gamma@custom/second ");
  EXPECT_EQ(w.selected, 1u);  // the first model, not its account
  (void)key(make_key(KeyKind::Backspace));
  EXPECT_EQ(w.filter, "ga");
  EXPECT_EQ(key(make_key(KeyKind::Esc)).kind, AccountsOutcomeKind::Done);
  EXPECT_TRUE(w.filter.empty());
  EXPECT_EQ(key(make_key(KeyKind::Esc)).kind, AccountsOutcomeKind::Close);

  // Left gives the section list the keys: Up from Models lands on Save, Down
  // from Save on Models again.
  (void)key(make_key(KeyKind::Left));
  ASSERT_TRUE(w.section_focus);
  (void)key(make_key(KeyKind::Up));
  EXPECT_EQ(w.section_cursor, kSaveItem);
  EXPECT_EQ(w.section, WindowSection::Models);
  (void)key(make_key(KeyKind::Down));
  (void)key(make_key(KeyKind::Down));
  EXPECT_EQ(w.section, WindowSection::Accounts);
}

TEST(AccountsDraw, WidthsSectionListAndTooSmall) {
  const Theme plain{};
  struct Case {
    std::size_t columns;
    std::size_t free_rows;
    std::string first_row;
  };
  const std::vector<Case> cases = {
      {120, 30, "┌ settings ─────┬ Models "},
      {90, 30, "┌ settings ─────┬ Models "},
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
    ASSERT_TRUE(w.cursor);
    EXPECT_EQ(w.cursor->first, 1u);
    EXPECT_EQ(w.cursor->second, c.columns >= 90 ? 20u : 4u);
  }
}

App app_with_lists() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  options.model = "alpha";
  options.account = "custom/first";
  App app = new_app(options, lookup);
  app.accounts_window.services = two_accounts();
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
  app.model = "alpha";
  app.account = "custom/first";
  // Both accounts list beta: the session's account wins.
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "beta")), "beta@custom/first");
  EXPECT_FALSE(app.accounts_window.open);
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "GAMMA")), "gamma@custom/second");
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "delta@custom/second")),
            "delta@custom/second");

  EXPECT_EQ(switch_choice(accounts_command(app, "model", "nope")), "no switch");
  EXPECT_TRUE(app.accounts_window.open);
  EXPECT_EQ(app.accounts_window.filter, "nope");
  EXPECT_EQ(app.last_notice.value_or(""),
            "no list knows a model «nope»: `/model nope@ACCOUNT` takes it as typed");

  EXPECT_EQ(switch_choice(accounts_command(app, "accounts", "")), "no switch");
  EXPECT_EQ(app.accounts_window.section, WindowSection::Accounts);
  EXPECT_FALSE(accounts_command(app, "theme", "nord"));
  EXPECT_TRUE(accounts_command(app, "theme", ""));
  EXPECT_EQ(app.accounts_window.section, WindowSection::Appearance);
}

TEST(AccountsCommand, AChangeDuringATurnSaysItWaits) {
  App app = app_with_lists();
  app.run_state = RunState::Working;
  EXPECT_EQ(switch_choice(accounts_command(app, "model", "gamma@custom/second")),
            "gamma@custom/second");
  EXPECT_EQ(app.last_notice.value_or(""), "the model will change after the turn: gamma@custom/second");
}

TEST(AccountsCommand, TheWindowClosesOnceTheWorkerSwitched) {
  App app = app_with_lists();
  open_accounts_window(app, WindowSection::Models);
  ASSERT_TRUE(app.accounts_window.open);
  app.accounts_window.selected = 2;  // gamma
  KeyOutcome out = accounts_window_keys(app, make_key(KeyKind::Enter));
  EXPECT_EQ(switch_choice(out), "gamma@custom/second");
  EXPECT_TRUE(app.accounts_window.open);
  accounts_model_refused(app, "no key for custom/second");
  EXPECT_TRUE(app.accounts_window.open);
  EXPECT_EQ(app.accounts_window.status, "no key for custom/second");
  out = accounts_window_keys(app, make_key(KeyKind::Enter));
  accounts_model_switched(app);
  EXPECT_FALSE(app.accounts_window.open);
}

// Permissions: Enter on a domain leaves it unchecked for the project, or
// checks it again; the first three stay checked whatever is asked.
TEST(AccountsPermissions, EnterOnADomainWritesTheProjectsMask) {
  test::TempDir config;
  test::TempDir project;
  App app = app_with_lists();
  app.config_dir = config.path();
  app.project_dir = project.path();
  const platform::MonoTime now{std::chrono::seconds(50)};
  open_accounts_window(app, WindowSection::Permissions);
  AccountsWindow& w = app.accounts_window;
  // The two modes and the checker's row stand above the domains.
  ASSERT_EQ(w.rows.size(), 11u);
  EXPECT_EQ(w.rows[6], (WindowRow{RowKind::DomainRow, 3}));
  w.selected = 6;
  KeyOutcome out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutWorker>(*out));
  EXPECT_EQ(std::get<OutWorker>(*out).command.kind, core::WorkerCommandKind::ReloadPermissions);
  EXPECT_EQ(app.flash, "unchecked in this project: destruction · written into your permissions.toml");
  EXPECT_EQ(w.unchecked_domains, 0x08);
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  EXPECT_EQ(app.flash,
            "every domain of the checker is checked in this project · written into your "
            "permissions.toml");
  EXPECT_EQ(w.unchecked_domains, 0);
  w.selected = 3;
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_EQ(w.status,
            "this domain is always checked: keys, the agent's own settings and your own words stay "
            "guarded");
  // A mask naming them anyway keeps only what may be unchecked.
  (void)set_unchecked_domains(app, 0x81, now);
  EXPECT_EQ(app.flash, "unchecked in this project: scope · written into your permissions.toml");
  EXPECT_NE(test::read_file(config.path() / "permissions.toml").find("unchecked = [\"scope\"]"),
            std::string::npos);
  // No settings directory: said so, nothing for the worker.
  app.config_dir.reset();
  w.selected = 7;
  out = accounts_window_keys(app, make_key(KeyKind::Enter), now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_EQ(app.last_notice.value_or(""),
            "the checker's domains were not written: there is no settings directory");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
