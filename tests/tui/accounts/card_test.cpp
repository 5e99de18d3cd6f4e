// The card beside the accounts window's rows: which entries each row gets,
// how values and descriptions wrap, its lines drawn at a fixed width, its keys,
// the forms and the name editor it opens on an existing account, the removal
// of a model, and the Permissions and Appearance rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/accounts/card.h"
#include "tui/accounts/app_link.h"
#include "tui/accounts/card_link.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/form.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/roles.h"
#include "tui/accounts/rows.h"
#include "tui/app/app.h"
#include "tui/term/fold.h"
#include "tui/services/jobs.h"
#include "tui/render/theme.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::AccountRow account_row(std::string name, std::optional<std::string> base = std::nullopt,
                             std::optional<std::string> key_id = std::nullopt) {
  core::AccountRow r;
  r.address = std::move(name);
  r.detail = "auth.json";
  r.base = std::move(base);
  r.key_id = std::move(key_id);
  return r;
}

core::AccountModelListing models(std::vector<std::string> names) {
  core::AccountModelListing c;
  for (auto& n : names) c.rows.push_back({std::move(n), {}, {}, {}, 0, 0});
  return c;
}

// deepseek/two with an address setting, alicloud with an AccessKey, and the
// environment's deepseek key; the session runs on alpha@deepseek/two.
AccountsWindow window() {
  AccountsWindow w;
  w.open = true;
  w.view.height = 30;
  w.card.width = 40;
  set_window_accounts(w, {account_row("deepseek/two", ""),
                          account_row("alicloud", std::nullopt, ""), account_row("deepseek/env")});
  w.lists.accounts[2].outside_store = true;
  set_model_entries(w, {models({"alpha", "beta"}), models({"qwen"}), models({"beta"})}, "alpha",
                    "deepseek/two");
  switch_accounts_section(w, WindowSection::Accounts);
  return w;
}

// The card as "kind:label" words, values as "=label".
std::string card_text(AccountsWindow& w) {
  rebuild_card(w);
  std::string out;
  for (const CardEntry& e : w.card.entries) {
    if (e.cont != 0) continue;  // a wrapped text's further lines
    if (e.kind == CardKind::Value)
      out += "=" + card_value_text(w, e.arg);
    else if (e.kind == CardKind::Description)
      out += "description";
    else
      out += card_entry_label(w, e);
    out += " | ";
  }
  return out;
}

bool select_kind(AccountsWindow& w, RowKind kind, std::uint32_t index) {
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == kind && w.view.rows[i].index == index) {
      w.view.selected = i;
      return true;
    }
  return false;
}

// Models filtered to qwen@alicloud (entry 2).
AccountsWindow qwen_found() {
  AccountsWindow w = window();
  switch_accounts_section(w, WindowSection::Models);
  w.view.filter = "qw";
  rebuild_account_rows(w);
  return w;
}

std::string padded(std::string text, std::size_t width) {
  text.append(width - styled_width(text), ' ');
  return text;
}

AccountsOutcome press(AccountsWindow& w, KeyKind kind, std::uint8_t mods = 0) {
  return handle_accounts_key(w, make_key(kind, mods));
}
void type(AccountsWindow& w, std::string_view text) {
  for (char c : text) (void)handle_accounts_key(w, char_key(static_cast<unsigned char>(c)));
}

// An interface 120 columns wide, the session on alpha@deepseek/two.
App session_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 120;
  options.rows = 30;
  options.model = "alpha";
  options.account = "deepseek/two";
  return new_app(options, lookup);
}

TEST(AccountsCard, EntriesOfEachRow) {
  struct Case {
    const char* name;
    WindowSection section;
    std::string filter;
    RowKind row;
    std::uint32_t index;
    std::string card;
  };
  // Entry 0 is alpha@deepseek/two, 2 qwen@alicloud; account 0 deepseek/two, 1 alicloud, 2 the env
  // key.
  const std::vector<Case> cases = {
      {"an account keeps its values, then its actions", WindowSection::Accounts, "",
       RowKind::AccountRow, 0,
       "=auth.json | =the provider's own | =for this session | =not asked yet | =alpha | account | "
       "Use now | Name | Change the API address | Check the balance | Refresh the catalog | "
       "Sign out | "},
      {"an AccessKey account offers its pair", WindowSection::Accounts, "", RowKind::AccountRow, 1,
       "=auth.json | =none — the balance and the bill need one | =not asked yet | =qwen | account "
       "| Use now | Name | Cloud AccessKey | Check the balance | Refresh the catalog | Sign out | "},
      // Its sign-out says where the key is forgotten.
      {"the environment's key offers its sign-out", WindowSection::Accounts, "",
       RowKind::AccountRow, 2,
       "=auth.json | =not asked yet | =beta | account | Use now | Name | Check the balance | "
       "Refresh the catalog | Sign out | "},
      {"a filtered model: its own values first, Use now under model", WindowSection::Models, "qw",
       RowKind::ModelRow, 2,
       "=the provider's catalog | =off..high (guessed) | model | Use now | Effort | Start each run "
       "with it | In the ring | "
       "Advisor for /ask | Checker in auto mode | Suggester (grey tail) | "
       "Compactor (context summary) | Remove from the list | account | Name | Cloud AccessKey | "
       "Check the balance | Refresh the catalog | Sign out | "},
      {"the new-account row", WindowSection::Accounts, "", RowKind::NewAccountRow, 0,
       "Add an account | "},
  };
  for (const Case& c : cases) {
    AccountsWindow w = window();
    switch_accounts_section(w, c.section);
    w.view.filter = c.filter;
    rebuild_account_rows(w);
    ASSERT_TRUE(select_kind(w, c.row, c.index)) << c.name;
    EXPECT_EQ(card_text(w), c.card) << c.name;
  }

  // Unfolded in Models, a member shows its account's values and "Use now" once, under "account".
  AccountsWindow w = window();
  switch_accounts_section(w, WindowSection::Models);
  ASSERT_TRUE(select_kind(w, RowKind::GroupRow, 1));  // beta, on two accounts
  (void)press(w, KeyKind::Right);
  ASSERT_EQ(w.view.rows[w.view.selected].kind, RowKind::ModelRow);
  const std::string grouped = card_text(w);
  EXPECT_EQ(
      grouped.find("=auth.json | =the provider's own | =for this session | =not asked yet | "
                   "account | Use now | "
                   "Check the balance | Refresh the catalog | Sign out | Effort | Start each run with it"),
      0u)
      << grouped;
  EXPECT_EQ(grouped.find("model |"), std::string::npos);
  EXPECT_EQ(grouped.find("Use now"), grouped.rfind("Use now"));

  // Ring moves only for a member, once two are in the ring.
  w.lists.model_entries[0].ring_place = 1;
  EXPECT_EQ(card_text(w).find("earlier in the ring"), std::string::npos);
  w.lists.model_entries[w.view.rows[w.view.selected].index].ring_place = 2;
  EXPECT_NE(card_text(w).find("  ↑ earlier in the ring |   ↓ later in the ring"),
            std::string::npos);
  w.lists.model_entries[w.view.rows[w.view.selected].index].ring_place = 0;
  EXPECT_EQ(card_text(w).find("earlier in the ring"), std::string::npos);

  // A role with a level of its own has its "its effort" under it, on the model's card and on
  // the role's row; the compactor has none.
  ModelEntry& held = w.lists.model_entries[w.view.rows[w.view.selected].index];
  held.roles = kRoleBitChecker | kRoleBitCompactor;
  EXPECT_NE(card_text(w).find("Checker in auto mode |     its effort | Suggester (grey tail) | "
                              "Compactor (context summary) | Remove"),
            std::string::npos)
      << card_text(w);
  switch_accounts_section(w, WindowSection::Roles);
  for (const auto& [bit, card] :
       {std::pair<std::uint8_t, std::string>{
            kRoleBitChecker, "Give it to another model |     its effort | Take the role off | "},
        {kRoleBitCompactor, "Give it to another model | Take the role off | "}}) {
    bool found = false;
    for (std::size_t i = 0; i < w.view.rows.size() && !found; ++i)
      if (w.view.rows[i].kind == RowKind::RoleRow && (w.view.rows[i].index & 0xFF) == bit &&
          (w.view.rows[i].index >> 8) != 0) {
        w.view.selected = i;
        found = true;
      }
    ASSERT_TRUE(found) << int(bit);
    EXPECT_EQ(card_text(w), card) << int(bit);
  }
}

// The Effort line: the label in 18 columns, the model's level or "—"; a role's own level, or
// the model's after "=".
TEST(AccountsCard, EffortLinesShowTheModelsAndTheRolesLevels) {
  AccountsWindow w = qwen_found();
  ASSERT_TRUE(select_kind(w, RowKind::ModelRow, 2));
  ModelEntry& qwen = w.lists.model_entries[2];
  qwen.roles = kRoleBitAdvisor | kRoleBitSuggestions;
  w.values.role_efforts = {std::nullopt, std::nullopt, ai::EffortLevel::Off};
  const Theme plain{};
  auto line = [&](std::uint8_t which) {
    rebuild_card(w);
    for (std::size_t i = 0; i < w.card.entries.size(); ++i)
      if (w.card.entries[i].kind == CardKind::Effort && w.card.entries[i].arg == which) {
        std::string out;
        std::optional<std::size_t> cursor;
        draw_card_pane_line(w, plain, i, 40, out, cursor);
        return out;
      }
    return std::string("none");
  };
  EXPECT_EQ(line(0), padded("  Effort            ‹ — ›", 40));
  EXPECT_EQ(line(1), padded("      its effort    ‹ — ›", 40));
  qwen.effort = ai::EffortLevel::Medium;
  EXPECT_EQ(line(0), padded("  Effort            ‹ medium ›", 40));
  EXPECT_EQ(line(1), padded("      its effort    ‹ =medium ›", 40));
  EXPECT_EQ(line(3), padded("      its effort    ‹ off ›", 40));
  w.values.role_efforts[0] = ai::EffortLevel::XHigh;
  EXPECT_EQ(line(1), padded("      its effort    ‹ xhigh ›", 40));
  EXPECT_EQ(line(2), "none");
}

TEST(AccountsCard, WrappingAndLines) {
  struct Cut {
    std::string text;
    std::size_t width;
    std::size_t n;
    std::optional<std::string> line;
  };
  const std::vector<Cut> cuts = {
      {"one two three", 8, 0, "one two"},
      {"one two three", 8, 1, "three"},
      {"one two three", 8, 2, std::nullopt},
      {"abcdefghij", 4, 1, "efgh"},  // no space: hard at the width
      {"  lead", 10, 0, "lead"},
      {"界界界 x", 5, 0, "界界"},  // wide characters count two columns
  };
  for (const Cut& c : cuts) {
    auto got = wrapped_line_cut(c.text, c.width, c.n);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.line)
        << c.text << " " << c.n;
  }

  // A source longer than two lines of the card is cut on its second line.
  AccountsWindow w = window();
  w.lists.accounts[0].source = "from the file kept in the home directory of another program entirely";
  w.card.width = 30;  // 21 columns for a value's text
  ASSERT_TRUE(select_kind(w, RowKind::AccountRow, 0));
  rebuild_card(w);
  ASSERT_GE(w.card.entries.size(), 3u);
  EXPECT_EQ(w.card.entries[0].kind, CardKind::Value);
  EXPECT_EQ(w.card.entries[1].kind, CardKind::Value);
  EXPECT_EQ(w.card.entries[1].cont, 1);
  EXPECT_NE(w.card.entries[2].cont, 2);
  const Theme plain{};
  std::vector<std::string> lines(3);
  std::optional<std::size_t> cursor;
  for (std::size_t n = 0; n < 3; ++n) draw_card_pane_line(w, plain, n, 30, lines[n], cursor);
  EXPECT_EQ(lines[0], "source   from the file kept in");
  EXPECT_EQ(lines[1].substr(0, 9), "         ");
  EXPECT_EQ(styled_width(lines[1]), 30u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "…");

  // A setting's description wraps to at most eleven lines; "Value" shows the
  // default and says so until the window holds a value.
  switch_accounts_section(w, WindowSection::Session);
  w.card.width = 20;
  ASSERT_TRUE(select_kind(w, RowKind::SettingRow, 8));
  rebuild_card(w);
  std::size_t descriptions = 0;
  for (const CardEntry& e : w.card.entries) descriptions += e.kind == CardKind::Description;
  EXPECT_EQ(descriptions, 11u);
  w.card.width = 40;
  rebuild_card(w);
  std::string value_line;
  for (std::size_t n = 0; n < w.card.entries.size(); ++n)
    if (w.card.entries[n].kind == CardKind::SettingValue)
      draw_card_pane_line(w, plain, n, 40, value_line, cursor);
  EXPECT_EQ(value_line, padded("  Value   ‹ 2 min › default", 40));
  w.values.session_values[8] = 5400;
  value_line.clear();
  for (std::size_t n = 0; n < w.card.entries.size(); ++n)
    if (w.card.entries[n].kind == CardKind::SettingValue)
      draw_card_pane_line(w, plain, n, 40, value_line, cursor);
  EXPECT_EQ(value_line, padded("  Value   ‹ 90 min ›", 40));

  // A row without a card shows its description; past it the pane is blank.
  switch_accounts_section(w, WindowSection::Permissions);
  rebuild_card(w);
  ASSERT_TRUE(w.card.entries.empty());
  std::string mode_line, blank;
  draw_card_pane_line(w, plain, 0, 40, mode_line, cursor);
  draw_card_pane_line(w, plain, 9, 40, blank, cursor);
  EXPECT_EQ(mode_line, padded("Every tool call asks you first. Enter", 40));
  EXPECT_EQ(blank, std::string(40, ' '));

  // The rows of the whole list that act at once say what Enter does.
  for (const auto& [kind, first] :
       {std::pair{RowKind::SignedOutRow, "Enter signs every account that reads"},
        std::pair{RowKind::ImportRow, "Enter takes the other side's API keys,"}}) {
    w.view.rows = {{kind, 0}};
    w.view.selected = 0;
    rebuild_card(w);
    std::string line;
    draw_card_pane_line(w, plain, 0, 40, line, cursor);
    EXPECT_EQ(line, padded(first, 40));
  }
}

TEST(AccountsCard, KeysNameEditorAndForms) {
  AccountsWindow w = window();
  ASSERT_TRUE(select_kind(w, RowKind::AccountRow, 0));
  // Enter on an account gives its card the keys, on its first action; the
  // values and headings are stepped over.
  (void)press(w, KeyKind::Enter);
  ASSERT_TRUE(w.card.focus);
  EXPECT_EQ(w.card.entries[w.card.selected].kind, CardKind::UseNow);
  (void)press(w, KeyKind::Up);
  EXPECT_EQ(w.card.entries[w.card.selected].kind, CardKind::SignOut);
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Down);
  ASSERT_EQ(w.card.entries[w.card.selected].kind, CardKind::Name);

  // The name editor: `"`, `\` and a 33rd character are refused.
  (void)press(w, KeyKind::Enter);
  ASSERT_TRUE(w.card.name_editor);
  type(w, "\"work\\ ");
  type(w, std::string(40, 'n'));
  EXPECT_EQ(w.pool.edit_text, "work " + std::string(27, 'n'));
  (void)handle_accounts_key(w, char_key('u', kCtrl));
  type(w, " mine ");
  AccountsOutcome named = press(w, KeyKind::Enter);
  EXPECT_FALSE(w.card.name_editor);
  ASSERT_EQ(named.kind, AccountsOutcomeKind::SetAccountName);
  EXPECT_EQ(named.texts, (std::vector<std::string>{"deepseek/two", "mine"}));
  (void)press(w, KeyKind::Enter);
  type(w, "   ");
  named = press(w, KeyKind::Enter);
  EXPECT_EQ(named.texts, (std::vector<std::string>{"deepseek/two", ""}));  // removed
  w.lists.display_names = {{"deepseek/two", "mine"}};
  (void)press(w, KeyKind::Enter);
  EXPECT_EQ(w.pool.edit_text, "mine");
  (void)press(w, KeyKind::Esc);
  EXPECT_FALSE(w.card.name_editor);
  EXPECT_TRUE(w.card.focus);

  // "Change the API address": the form on its fields, answering with the key left as saved.
  (void)press(w, KeyKind::Down);
  ASSERT_EQ(w.card.entries[w.card.selected].kind, CardKind::AccountSetting);
  (void)press(w, KeyKind::Enter);
  ASSERT_TRUE(w.form);
  EXPECT_FALSE(w.card.focus);
  EXPECT_EQ(form_fields(*w.form), (std::vector<FormField>{FormField::BaseUrl, FormField::Button}));
  type(w, " https://api.example/v1 ");
  AccountsOutcome saved = press(w, KeyKind::Enter);
  ASSERT_EQ(saved.kind, AccountsOutcomeKind::SaveAccount);
  EXPECT_EQ(saved.texts,
            (std::vector<std::string>{"deepseek", "two", "", "https://api.example/v1", ""}));
  (void)press(w, KeyKind::Esc);  // an existing account's form closes
  EXPECT_FALSE(w.form);

  // The AccessKey pair: one half alone is refused, both empty forget it.
  ASSERT_TRUE(select_kind(w, RowKind::AccountRow, 1));
  ASSERT_TRUE(open_card(w));
  AccountsOutcome opened = run_card_entry(w, CardKind::AccountSetting, 1);
  EXPECT_EQ(opened.kind, AccountsOutcomeKind::Done);
  ASSERT_TRUE(w.form && w.form->access_key);
  type(w, "LTAI5");
  EXPECT_EQ(
      press(w, KeyKind::Enter).text,
      "an AccessKey is a pair: type both the ID and the secret, or leave both empty to forget it");
  for (int i = 0; i < 5; ++i) (void)press(w, KeyKind::Backspace);
  AccountsOutcome forget = press(w, KeyKind::Enter);
  ASSERT_EQ(forget.kind, AccountsOutcomeKind::SaveAccessKey);
  EXPECT_EQ(forget.texts, (std::vector<std::string>{"alicloud", "", ""}));
  (void)press(w, KeyKind::Tab);
  type(w, "s3cr3t");
  (void)press(w, KeyKind::Tab, kShift);
  type(w, "LTAI5");
  EXPECT_EQ(press(w, KeyKind::Enter).texts,
            (std::vector<std::string>{"alicloud", "LTAI5", "s3cr3t"}));
}

TEST(AccountsCard, CtrlXOnAModelRowDropsItOnlyWhenNothingHoldsIt) {
  AccountsWindow w = qwen_found();
  ASSERT_TRUE(select_kind(w, RowKind::ModelRow, 2));
  w.lists.model_entries[2].roles = kRoleBitRing;
  w.lists.model_entries[2].ring_place = 1;
  EXPECT_EQ(handle_accounts_key(w, char_key('x', kCtrl)).text,
            "the model has a role: take it off in this panel, then drop it");
  EXPECT_FALSE(w.confirm);
  w.lists.model_entries[2].roles = 0;
  w.lists.model_entries[2].ring_place = 0;
  (void)handle_accounts_key(w, char_key('x', kCtrl));
  ASSERT_TRUE(w.confirm);
  EXPECT_EQ(w.confirm->word, "remove");
  AccountsOutcome removed = handle_accounts_key(w, char_key('y'));
  ASSERT_EQ(removed.kind, AccountsOutcomeKind::RemoveModel);
  EXPECT_EQ(removed.texts, (std::vector<std::string>{"qwen", "alicloud"}));
  // Given a role while the question stood: nothing is removed.
  (void)handle_accounts_key(w, char_key('x', kCtrl));
  w.lists.model_entries[2].roles = kRoleBitAdvisor;
  EXPECT_EQ(handle_accounts_key(w, char_key('x', kCtrl)).text,
            "the model has a role: take it off in this panel, then drop it");
  // The session's own model is not dropped.
  w.view.filter = "alpha";
  rebuild_account_rows(w);
  ASSERT_TRUE(select_kind(w, RowKind::ModelRow, 0));
  EXPECT_EQ(drop_model_refusal(w).value_or(""),
            "the conversation runs on this model: use another one first, then drop it");
}

TEST(AccountsCard, PermissionAndAppearanceRows) {
  AccountsWindow w = window();
  switch_accounts_section(w, WindowSection::Permissions);
  ASSERT_EQ(w.view.rows.size(), 11u);
  EXPECT_EQ(w.view.rows[0], (WindowRow{RowKind::ModeRow, 0}));
  EXPECT_EQ(w.view.rows[2].kind, RowKind::RoleRow);
  EXPECT_EQ(w.view.rows[2].index & 0xFF, kRoleBitChecker);
  // The mode in force answers nothing; the other one is chosen.
  EXPECT_EQ(press(w, KeyKind::Enter).kind, AccountsOutcomeKind::Done);
  (void)press(w, KeyKind::Down);
  AccountsOutcome mode = press(w, KeyKind::Enter);
  ASSERT_EQ(mode.kind, AccountsOutcomeKind::SetMode);
  EXPECT_EQ(mode.mask, 1);
  // Enter on the checker's empty slot opens Models to choose it.
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Enter);
  EXPECT_EQ(w.view.section, WindowSection::Models);
  EXPECT_EQ(w.view.picking_role, kRoleBitChecker);

  switch_accounts_section(w, WindowSection::Appearance);
  ASSERT_EQ(w.view.rows.size(), 13u);
  EXPECT_EQ(w.view.rows[9], (WindowRow{RowKind::SidebarRow, 0}));
  w.view.selected = 12;
  AccountsOutcome wide = press(w, KeyKind::Enter);
  ASSERT_EQ(wide.kind, AccountsOutcomeKind::SetSetting);
  EXPECT_EQ(wide.setting, 17);
  EXPECT_EQ(wide.value, std::optional<std::uint64_t>(3));
  // With wide in force: Enter on it again asks nothing, auto goes back to the default.
  w.values.session_values[17] = 3;
  EXPECT_EQ(press(w, KeyKind::Enter).kind, AccountsOutcomeKind::Done);
  w.view.selected = 9;
  AccountsOutcome automatic = press(w, KeyKind::Enter);
  EXPECT_EQ(automatic.kind, AccountsOutcomeKind::SetSetting);
  EXPECT_EQ(automatic.value, std::nullopt);
  // A filter searches the modes, the settings, the themes and the sidebars alike.
  type(w, "sidebar");
  EXPECT_EQ(w.view.rows.size(), 4u);
  EXPECT_EQ(w.view.title, "4 keys");
  (void)handle_accounts_key(w, char_key('u', kCtrl));
  type(w, "permission au");
  ASSERT_EQ(w.view.rows.size(), 1u);
  EXPECT_EQ(w.view.rows[0], (WindowRow{RowKind::ModeRow, 1}));
}

TEST(AccountsCard, TheAppKeepsNamesAndMovesRingMembers) {
  App app = session_app();
  const platform::MonoTime now{};
  AccountsOutcome named{AccountsOutcomeKind::SetAccountName, {}};
  named.texts = {"deepseek/two", "work"};
  ASSERT_TRUE(perform_card_outcome(app, named, now));
  ASSERT_EQ(app.settings.session.names.size(), 1u);
  EXPECT_EQ(app.settings.session.names[0].name, "work");
  EXPECT_EQ(app.accounts.window.lists.display_names,
            (std::vector<std::pair<std::string, std::string>>{{"deepseek/two", "work"}}));
  EXPECT_TRUE(app.accounts.window.values.unsaved);
  named.texts = {"deepseek/two", ""};
  ASSERT_TRUE(perform_card_outcome(app, named, now));
  EXPECT_TRUE(app.settings.session.names.empty());

  app.settings.session.rotation = {"a@x", "b@x", "c@x"};
  AccountsOutcome move{AccountsOutcomeKind::MoveInRing, "c@x"};
  move.mask = 1;
  ASSERT_TRUE(perform_card_outcome(app, move, now));
  EXPECT_EQ(app.settings.session.rotation, (std::vector<std::string>{"a@x", "c@x", "b@x"}));
  move.text = "a@x";
  ASSERT_TRUE(perform_card_outcome(app, move, now));  // the first stays first
  EXPECT_EQ(app.settings.session.rotation, (std::vector<std::string>{"a@x", "c@x", "b@x"}));
  move.mask = 0;
  move.text = "c@x";
  ASSERT_TRUE(perform_card_outcome(app, move, now));
  EXPECT_EQ(app.settings.session.rotation, (std::vector<std::string>{"a@x", "b@x", "c@x"}));
}

TEST(AccountsCard, ClicksTakeThePanesAsDrawn) {
  App app = session_app();
  const platform::MonoTime now{};
  AccountsWindow& w = app.accounts.window;
  w = window();
  ASSERT_TRUE(select_kind(w, RowKind::AccountRow, 0));
  const std::size_t row = w.view.selected;
  // The window drawn `columns` wide with its top border on screen line 0.
  auto show = [&](std::uint16_t columns) {
    app.screen.content_width = columns;
    (void)fit_accounts_window(w, columns, 30, true);
    w.view.first_frame_row = 0;
  };
  auto entry = [&](CardKind kind) {
    for (std::size_t i = 0; i < w.card.entries.size(); ++i)
      if (w.card.entries[i].kind == kind) return i;
    ADD_FAILURE() << "no card entry of kind " << static_cast<int>(kind);
    return std::size_t{0};
  };
  // 100 columns: the sections' 16, the list's 44 and the card's 33 from column 63.
  show(100);
  const std::size_t heading = entry(CardKind::Heading), balance = entry(CardKind::Balance),
                    catalog = entry(CardKind::Catalog);
  const std::size_t card = 70, list = 30;
  EXPECT_FALSE(accounts_window_click(app, heading + 1, card, now));
  EXPECT_FALSE(w.card.focus);
  // The first click gives the card the keys on the entry clicked and runs nothing.
  EXPECT_TRUE(accounts_window_click(app, balance + 1, card, now));
  EXPECT_TRUE(w.card.focus);
  EXPECT_EQ(w.card.selected, balance);
  EXPECT_EQ(w.view.selected, row);
  EXPECT_TRUE(app.services.state.window_jobs.empty());
  // Another entry is selected first, then run by a second click.
  show(100);
  EXPECT_TRUE(accounts_window_click(app, catalog + 1, card, now));
  EXPECT_EQ(w.card.selected, catalog);
  EXPECT_TRUE(app.services.state.window_jobs.empty());
  EXPECT_TRUE(accounts_window_click(app, catalog + 1, card, now));
  ASSERT_EQ(app.services.state.window_jobs.size(), 1u);
  EXPECT_EQ(app.services.state.window_jobs[0].kind, kJobFetchCatalog);
  EXPECT_EQ(app.services.state.window_jobs[0].name, "deepseek/two");
  // A click on the list, under the filter row and its rule, takes the keys back.
  show(100);
  EXPECT_TRUE(accounts_window_click(app, 1 + 2 + 1, list, now));
  EXPECT_FALSE(w.card.focus);
  EXPECT_EQ(w.view.selected, w.view.scroll + 1);

  // 70 columns: one column 66 wide and no card beside it; right of it is nothing.
  ASSERT_TRUE(select_kind(w, RowKind::AccountRow, 0));
  show(70);
  EXPECT_FALSE(accounts_window_click(app, 3, 69, now));
  // While the card has the keys it is the one column.
  ASSERT_TRUE(open_card(w));
  show(70);
  EXPECT_TRUE(accounts_window_click(app, entry(CardKind::Balance) + 1, 10, now));
  EXPECT_TRUE(w.card.focus);
  EXPECT_EQ(w.card.selected, entry(CardKind::Balance));
}

TEST(AccountsCard, TheSectionListAnswersClicksWhereItIsDrawn) {
  App app = session_app();
  const platform::MonoTime now{};
  AccountsWindow& w = app.accounts.window;
  w = window();
  // The window drawn 100 columns wide in `free` rows; the body's row count.
  auto show = [&](std::size_t free) {
    app.screen.content_width = 100;
    (void)fit_accounts_window(w, 100, free, true);
    w.view.first_frame_row = 0;
    return w.view.height - 5;
  };
  // A click on the save item saves: with no configuration directory here it says why.
  auto saves = [&](std::size_t line) {
    app.transcript.last_notice.reset();
    const bool taken = accounts_window_click(app, line, 4, now).has_value();
    return taken && app.transcript.last_notice &&
           app.transcript.last_notice->starts_with("the settings were not written");
  };
  // A tall list: the sections on lines 0 to 10, the save item on line 12, line 11 blank.
  ASSERT_GT(show(30), 12u);
  EXPECT_TRUE(accounts_window_click(app, 1 + 3, 4, now));
  EXPECT_EQ(w.view.section, WindowSection::Roles);
  EXPECT_FALSE(saves(1 + 11));
  EXPECT_TRUE(saves(1 + 12));
  // Twelve body rows: the save item right under Books.
  ASSERT_EQ(show(17), 12u);
  EXPECT_TRUE(saves(1 + 11));
  // A short list scrolls so that the current section stays in view; its last row saves.
  switch_accounts_section(w, WindowSection::Appearance);
  const std::size_t body = show(11);
  ASSERT_LT(body, 12u);
  const std::size_t offset = 9 + 1 - (body - 1);
  EXPECT_TRUE(accounts_window_click(app, 1 + 0, 4, now));
  EXPECT_EQ(w.view.section, static_cast<WindowSection>(offset));
  switch_accounts_section(w, WindowSection::Appearance);
  (void)show(11);
  EXPECT_TRUE(saves(1 + body - 1));
  EXPECT_EQ(w.view.section, WindowSection::Appearance);

  // Narrower than 90 columns the focused section list fills the list pane.
  w.view.section_focus = true;
  app.screen.content_width = 70;
  (void)fit_accounts_window(w, 70, 30, true);
  EXPECT_TRUE(accounts_window_click(app, 1 + 1, 10, now));
  EXPECT_EQ(w.view.section, WindowSection::Accounts);
  EXPECT_FALSE(w.view.section_focus);
  w.view.section_focus = true;
  (void)fit_accounts_window(w, 70, 30, true);
  EXPECT_FALSE(accounts_window_click(app, 1 + 12, 10, now));
}

// A pool's card shows its policy; a pool account's tells its place and moves a member
// of a pool of two.
TEST(AccountsCard, PoolAndPoolAccountCards) {
  AccountsWindow w = window();
  w.pool.pools = {core::Pool{"deepseek", {"deepseek/two", "deepseek/env"}, core::PoolPolicy::RoundRobin}};
  w.pool.pool_accounts = {"deepseek/two", "deepseek/env", "deepseek/three"};
  switch_accounts_section(w, WindowSection::Pools);
  const Theme plain{};
  auto line_of = [&](CardKind kind) {
    rebuild_card(w);
    for (std::size_t i = 0; i < w.card.entries.size(); ++i)
      if (w.card.entries[i].kind == kind) {
        std::string out;
        std::optional<std::size_t> cursor;
        draw_card_pane_line(w, plain, i, 40, out, cursor);
        return out;
      }
    return std::string("none");
  };
  ASSERT_TRUE(select_kind(w, RowKind::PoolRow, 0));
  EXPECT_EQ(card_text(w), "pool | Policy | Rename the pool | ");
  EXPECT_EQ(line_of(CardKind::Policy), padded("  Policy  ‹ ↻ round-robin ›", 40));
  bool member = false, candidate = false;
  for (std::size_t i = 0; i < w.view.rows.size(); ++i) {
    if (w.view.rows[i].kind != RowKind::PoolAccountRow) continue;
    w.view.selected = i;
    if (w.view.rows[i].second == 1) {
      member = true;
      EXPECT_EQ(card_text(w),
                "account | In the pool |   ↑ earlier in the pool |   ↓ later in the pool | ");
      EXPECT_EQ(line_of(CardKind::InPool), padded("  [√] In the pool · 2 of 2", 40));
    } else if (w.view.rows[i].second == 2) {
      candidate = true;
      EXPECT_EQ(card_text(w), "account | In the pool | ");
      EXPECT_EQ(line_of(CardKind::InPool), padded("  [ ] In the pool", 40));
    }
  }
  EXPECT_TRUE(member && candidate);
}

TEST(AccountsCard, DescriptionsSpeakTheInterfaceLanguage) {
  // The figures of a text, in order: a twin may not lose or change one.
  auto figures = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] >= '0' && text[i] <= '9')
        out += text[i];
      else if (!out.empty() && out.back() != ' ')
        out += ' ';
    return out;
  };
  std::vector<std::string> english, russian;
  for (std::size_t k = 0; k < kSettingCount; ++k) english.emplace_back(setting_description(k));
  core::set_interface_language(core::Language::Russian);
  for (std::size_t k = 0; k < kSettingCount; ++k) russian.emplace_back(setting_description(k));
  core::set_interface_language(core::Language::English);
  EXPECT_EQ(russian[27].rfind("Язык интерфейса: en — английский", 0), 0u) << russian[27];
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    EXPECT_NE(russian[k], english[k]) << k;
    EXPECT_EQ(figures(russian[k]), figures(english[k])) << k;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
