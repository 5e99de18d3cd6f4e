// The accounts window's keys that reach past its rows: the account chords
// (what is left, the catalogue), the ring's order from the rows, the wheel,
// the F1 key table, the Books row, and pastes routed to the form's field, an
// editor or the filter; the keys the window leaves never reach the main screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/form.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/rows.h"
#include "tui/app.h"
#include "tui/app/event.h"
#include "tui/app/keys.h"
#include "tui/fold.h"
#include "tui/service_jobs.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::AccountRow listed(std::string name) {
  core::AccountRow r;
  r.address = std::move(name);
  return r;
}

core::AccountModelListing models_of(std::vector<std::string> names) {
  core::AccountModelListing c;
  for (auto& n : names) c.rows.push_back({std::move(n), {}, {}, {}, 0, 0});
  return c;
}

AccountsWindow two_accounts() {
  AccountsWindow w;
  w.open = true;
  w.height = 18;
  set_window_accounts(w, {listed("custom/first"), listed("custom/second")});
  set_model_entries(w, {models_of({"alpha", "beta"}), models_of({"gamma"})}, "alpha", "custom/first");
  switch_accounts_section(w, WindowSection::Accounts);
  return w;
}

// Selects the first row of a kind, optionally the one standing for `index`.
void select(AccountsWindow& w, RowKind kind, std::optional<std::uint32_t> index = std::nullopt) {
  for (std::size_t i = 0; i < w.rows.size(); ++i)
    if (w.rows[i].kind == kind && (!index || w.rows[i].index == *index)) {
      w.selected = i;
      return;
    }
  FAIL() << "no such row";
}

std::size_t entry_named(const AccountsWindow& w, std::string_view choice) {
  for (std::size_t i = 0; i < w.model_entries.size(); ++i)
    if (w.model_entries[i].choice == choice) return i;
  ADD_FAILURE() << "no entry " << choice;
  return 0;
}

AccountsOutcome press(AccountsWindow& w, KeyEvent key) { return handle_accounts_key(w, key); }

TEST(AccountsKeyChords, BalanceCatalogAndTheRingFromTheRows) {
  AccountsWindow w = two_accounts();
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
  w.model_entries[beta].ring_place = 1;
  w.model_entries[beta].roles = kRoleBitRing;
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
      w.filter = "a";
      rebuild_account_rows(w);
    }
    select(w, c.row, c.index);
    const std::size_t before = w.selected;
    const AccountsOutcome out = press(w, c.key);
    EXPECT_EQ(out.kind, c.kind) << static_cast<int>(c.section) << " " << static_cast<int>(c.row);
    EXPECT_EQ(out.text, c.text);
    if (c.kind == AccountsOutcomeKind::MoveInRing) {
      EXPECT_EQ(out.mask, c.key.kind() == KeyKind::Up ? 1 : 0);
    }
    // A chord never walks the rows.
    EXPECT_EQ(w.selected, before);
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
  w.height = 18;
  std::vector<core::AccountRow> many;
  for (int i = 0; i < 7; ++i) many.push_back(listed("custom/a" + std::to_string(i)));
  set_window_accounts(w, many);
  switch_accounts_section(w, WindowSection::Accounts);
  ASSERT_GE(w.rows.size(), 8u);
  const std::size_t last = w.rows.size() - 1;
  std::vector<std::size_t> seen;
  for (KeyKind k : {KeyKind::WheelForward, KeyKind::WheelForward, KeyKind::WheelForward,
                    KeyKind::WheelForward, KeyKind::WheelBack, KeyKind::WheelBack,
                    KeyKind::WheelBack, KeyKind::WheelBack}) {
    EXPECT_EQ(press(w, make_key(k)).kind, AccountsOutcomeKind::Done);
    seen.push_back(w.selected);
  }
  const std::vector<std::size_t> want = {3, 6, std::min<std::size_t>(9, last), last,
                                         last - 3, last - 6, last >= 9 ? last - 9 : 0, 0};
  EXPECT_EQ(seen, want);
}

std::vector<std::string> drawn(AccountsWindow& w, std::size_t columns, std::size_t free_rows) {
  std::vector<std::string> rows;
  const AccountsGeometry g = fit_accounts_window(w, columns, free_rows, true);
  draw_accounts_window(w, g, Theme{}, rows);
  return rows;
}

TEST(AccountsKeyTable, FOneShowsItScrollsAndHidesIt) {
  AccountsWindow w = two_accounts();
  std::vector<std::string> rows = drawn(w, 100, 10);  // five lines of the table show
  const KeyEvent f1 = function_key(1);
  ASSERT_EQ(press(w, f1).kind, AccountsOutcomeKind::Done);
  ASSERT_TRUE(w.help);
  rows = drawn(w, 100, 10);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_NE(rows[0].find("┬ Keys "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("^ is Ctrl: the card and the list print ^O for Ctrl+O"), std::string::npos);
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
      {make_key(KeyKind::Up), 0},         {make_key(KeyKind::Down), 1},
      {make_key(KeyKind::WheelForward), 2}, {make_key(KeyKind::PageDown), 7},
      {make_key(KeyKind::End), 15},       {make_key(KeyKind::Down), 15},
      {make_key(KeyKind::PageUp), 10},    {make_key(KeyKind::WheelBack), 9},
      {make_key(KeyKind::Home), 0},       {make_key(KeyKind::Enter), 0},
      {char_key('x'), 0},                 {char_key('n', kCtrl), 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(press(w, s.key).kind, AccountsOutcomeKind::Done);
    EXPECT_EQ(w.help_scroll, s.scroll);
  }
  EXPECT_TRUE(w.help);
  EXPECT_FALSE(w.form);
  EXPECT_TRUE(w.filter.empty());
  (void)press(w, make_key(KeyKind::End));
  rows = drawn(w, 100, 10);
  EXPECT_NE(rows[5].find("¶ suggester · * edited and not yet saved"), std::string::npos);
  (void)press(w, make_key(KeyKind::Esc));
  EXPECT_FALSE(w.help);
  EXPECT_TRUE(w.open);
  (void)press(w, f1);
  EXPECT_EQ(w.help_scroll, 0u);
  (void)press(w, f1);
  EXPECT_FALSE(w.help);
  rows = drawn(w, 100, 10);
  EXPECT_NE(rows[0].find("┬ Accounts "), std::string::npos) << rows[0];
}

TEST(AccountsBooks, TheOneRowOpensTheBooksWindow) {
  AccountsWindow w = two_accounts();
  switch_accounts_section(w, WindowSection::Books);
  ASSERT_EQ(w.rows, (std::vector<WindowRow>{{RowKind::BooksRow, 0}}));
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
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  options.model = "alpha";
  options.account = "custom/first";
  App app = new_app(options, lookup);
  auto s = std::make_shared<core::TuiServices>();
  s->account_rows = [] { return std::vector{listed("custom/first"), listed("custom/second")}; };
  s->model_cards = [](const std::vector<std::string>& names) {
    std::vector<core::AccountModelListing> cards;
    for (const auto& n : names)
      cards.push_back(n == "custom/first" ? models_of({"alpha", "beta"}) : models_of({"gamma"}));
    return cards;
  };
  app.accounts_window.services = s;
  open_accounts_window(app, WindowSection::Accounts);
  app.accounts_window.height = 18;
  return app;
}

TEST(AccountsWindowKeys, WhatTheWindowLeavesNeverReachesTheMainScreen) {
  App app = app_with_window();
  AccountsWindow& w = app.accounts_window;
  const platform::MonoTime now{};
  // Ctrl+G on a row of no account: not the external editor, not a model step.
  select(w, RowKind::UsageRow);
  for (KeyEvent k : {char_key('g', kCtrl), char_key('v', kAlt), make_key(KeyKind::Up, kCtrl),
                     make_key(KeyKind::Right, kCtrl)}) {
    KeyOutcome out = handle_key(app, k, now);
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<OutDone>(*out)) << k.code;
  }
  EXPECT_FALSE(app.services.clipboard_asked);
  EXPECT_TRUE(app.input.empty());
  EXPECT_TRUE(w.open);
  // Ctrl+D, the way out of the program, is the one key left to the main screen.
  EXPECT_FALSE(accounts_window_keys(app, char_key('d', kCtrl), now));
  // On an account Ctrl+G asks for its catalogue, Ctrl+B for what is left.
  select(w, RowKind::AccountRow, 1);
  app.services.window_jobs.clear();
  (void)handle_key(app, char_key('g', kCtrl), now);
  (void)handle_key(app, char_key('b', kCtrl), now);
  ASSERT_EQ(app.services.window_jobs.size(), 2u);
  EXPECT_EQ(app.services.window_jobs[0].kind, kJobCatalog);
  EXPECT_EQ(app.services.window_jobs[0].name, "custom/second");
  EXPECT_EQ(app.services.window_jobs[1].kind, kJobWindowUsage);
  // F1 is the window's table, not the main screen's key table.
  (void)handle_key(app, function_key(1), now);
  EXPECT_TRUE(w.help);
  EXPECT_FALSE(app.pager.open);
  (void)handle_key(app, make_key(KeyKind::Esc), now);
  EXPECT_FALSE(w.help);
  // Without a shelf the Books row says why and the window closes.
  switch_accounts_section(w, WindowSection::Books);
  app.books.reset();
  (void)handle_key(app, make_key(KeyKind::Enter), now);
  EXPECT_FALSE(w.open);
  EXPECT_EQ(app.last_notice.value_or(""),
            "no books here: there is no configuration or data directory to keep them in");
}

TEST(AccountsWindowPaste, GoesToTheFormsFieldTheEditorOrTheFilter) {
  App app = app_with_window();
  AccountsWindow& w = app.accounts_window;
  auto paste = [&](std::string text) { (void)dispatch_key_event(app, PasteText{std::move(text)}, {}); };

  // The form's key field: masked, wiped with the form, never in the filter.
  (void)open_account_form(w);
  w.form->stage = 1;
  w.form->focus = FormField::Key;
  paste("  sk-paste-456\n");
  EXPECT_EQ(w.form->key, "sk-paste-456");
  EXPECT_TRUE(w.filter.empty());
  const std::vector<std::string> rows = drawn(w, 100, 24);
  std::string all;
  for (const std::string& r : rows) all += r;
  EXPECT_EQ(all.find("sk-paste-456"), std::string::npos);
  EXPECT_NE(all.find("••••••••••••"), std::string::npos) << all;
  // Several lines, a tab or an escape are refused, the field kept.
  for (std::string bad : {"sk-a\nsk-b", "sk\tx", "sk\x1b[2J"}) {
    w.status.clear();
    paste(bad);
    EXPECT_EQ(w.status, "Paste a single line without control characters");
    EXPECT_TRUE(w.status_error);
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
  w.name_editor = true;
  paste("my \"work\" \\ account with a name far too long");
  EXPECT_EQ(w.edit_text, "my work  account with a name far");
  (void)handle_accounts_key(w, make_key(KeyKind::Esc));
  w.card_focus = false;
  EXPECT_FALSE(w.name_editor);

  // Otherwise the filter.
  switch_accounts_section(w, WindowSection::Models);
  paste("gam");
  EXPECT_EQ(w.filter, "gam");
  // Under the key table nothing takes it.
  w.help = true;
  paste("ma");
  EXPECT_EQ(w.filter, "gam");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
