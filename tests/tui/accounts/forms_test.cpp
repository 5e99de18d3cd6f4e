// The accounts window's Accounts side without a terminal: the account form's
// provider search, fields, refusals and answers; the sign-out confirmation;
// the pools' edits and the file text they answer with; the form's box drawn
// at a fixed width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/limits/pools.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/form.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/pools.h"
#include "tui/accounts/rows.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::ProviderServiceRow provider(std::string name, std::string label, bool sign_in = false) {
  core::ProviderServiceRow r;
  r.name = std::move(name);
  r.label = std::move(label);
  r.offers_sign_in = sign_in;
  r.browser_sign_in = sign_in;
  return r;
}

AccountsWindow accounts_window(std::vector<std::string> names, std::vector<bool> from_env = {}) {
  AccountsWindow w;
  w.open = true;
  w.view.height = 18;
  for (std::size_t i = 0; i < names.size(); ++i) {
    AccountEntry a;
    a.name = names[i];
    a.outside_store = i < from_env.size() && from_env[i];
    w.lists.accounts.push_back(std::move(a));
  }
  w.lists.providers = {provider("anthropic", "Anthropic — key or subscription", true),
                 provider("custom", "your own endpoint"), provider("deepseek", "DeepSeek — key")};
  switch_accounts_section(w, WindowSection::Accounts);
  return w;
}

void type(AccountsWindow& w, std::string_view text) {
  for (char c : text) (void)handle_accounts_key(w, char_key(static_cast<unsigned char>(c)));
}
AccountsOutcome press(AccountsWindow& w, KeyKind kind, std::uint8_t mods = 0) {
  return handle_accounts_key(w, make_key(kind, mods));
}

TEST(AccountForm, SearchChoosesAndTheKeyLeavesOnlyInTheSaveAnswer) {
  AccountsWindow w = accounts_window({"openai/work"});
  (void)handle_accounts_key(w, char_key('n', kCtrl));
  ASSERT_TRUE(w.form);
  type(w, "DEEPS");  // Unicode lower case on both sides
  EXPECT_EQ(w.form->providers[w.form->selected].name, "deepseek");
  type(w, "zz");  // nothing matches: the selection stays, Enter does nothing
  (void)press(w, KeyKind::Enter);
  EXPECT_EQ(w.form->stage, 0);
  (void)press(w, KeyKind::Backspace);
  (void)press(w, KeyKind::Backspace);
  (void)press(w, KeyKind::Enter);
  ASSERT_EQ(w.form->stage, 1);
  EXPECT_EQ(form_fields(*w.form), (std::vector<FormField>{FormField::Alias, FormField::SignIn,
                                                          FormField::Key, FormField::BaseUrl,
                                                          FormField::Button}));
  type(w, "two");
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Right);  // a provider without a sign-in stays by key
  EXPECT_TRUE(w.form->by_key);
  (void)press(w, KeyKind::Down);
  // Enter with neither key nor address is refused; the fields stay.
  AccountsOutcome none = press(w, KeyKind::Enter);
  EXPECT_EQ(none.kind, AccountsOutcomeKind::Notice);
  EXPECT_EQ(none.text, "no key entered: type it in the «key» field");
  type(w, "sk-test-123");

  // The box shows one bullet a character and never the key.
  std::vector<std::string> rows;
  const AccountsGeometry g = fit_accounts_window(w, 120, 30, false);
  draw_accounts_window(w, g, Theme{}, rows);
  std::string all;
  for (const std::string& r : rows) {
    EXPECT_EQ(styled_width(r), 120u) << r;
    all += r + "\n";
  }
  EXPECT_NE(all.find("A new account — deepseek"), std::string::npos) << all;
  EXPECT_NE(all.find("key        •••••••••••"), std::string::npos) << all;
  EXPECT_EQ(all.find("••••••••••••"), std::string::npos) << all;
  EXPECT_EQ(all.find("sk-test"), std::string::npos) << all;

  AccountsOutcome save = press(w, KeyKind::Enter);
  ASSERT_EQ(save.kind, AccountsOutcomeKind::SaveAccount);
  EXPECT_EQ(save.texts, (std::vector<std::string>{"deepseek", "two", "sk-test-123", "", ""}));
}

TEST(AccountForm, CustomNeedsABaseUrlAndSignInProvidersAnswerSignIn) {
  AccountsWindow w = accounts_window({});
  (void)open_account_form(w);
  type(w, "custom");
  (void)press(w, KeyKind::Enter);
  EXPECT_EQ(form_fields(*w.form), (std::vector<FormField>{FormField::BaseUrl, FormField::ApiType,
                                                          FormField::Alias, FormField::Key,
                                                          FormField::Button}));
  type(w, "   ");
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Right);  // the API type flips
  EXPECT_TRUE(w.form->anthropic);
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Down);
  type(w, "k");
  AccountsOutcome refused = press(w, KeyKind::Enter);
  EXPECT_EQ(refused.text, "a custom provider needs a base URL: type it in the «base url» field");
  EXPECT_EQ(w.form->key, "k");  // the form keeps what it holds

  // Esc goes back to the list with the search kept; a provider with a sign-in starts on it.
  (void)press(w, KeyKind::Esc);
  EXPECT_EQ(w.form->stage, 0);
  EXPECT_EQ(w.form->search, "custom");
  // Ctrl+U empties the search, as it empties every field of the form.
  (void)handle_accounts_key(w, char_key('u', kCtrl));
  EXPECT_EQ(w.form->search, "");
  type(w, "anthr");
  (void)press(w, KeyKind::Enter);
  EXPECT_FALSE(w.form->by_key);
  EXPECT_EQ(form_fields(*w.form), (std::vector<FormField>{FormField::Alias, FormField::SignIn,
                                                          FormField::Button}));
  AccountsOutcome in = press(w, KeyKind::Enter);
  EXPECT_EQ(in.kind, AccountsOutcomeKind::SignInAccount);
  EXPECT_EQ(in.texts, (std::vector<std::string>{"anthropic", ""}));
  // The key typed for the custom provider stays with the form.
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Left);
  EXPECT_TRUE(w.form->by_key);
  EXPECT_EQ(press(w, KeyKind::Enter).texts,
            (std::vector<std::string>{"anthropic", "", "k", "", ""}));
  // A fresh form: Left on the sign-in field turns to a key, and Enter with
  // nothing typed gives the longer notice.
  (void)open_account_form(w);
  type(w, "anthr");
  (void)press(w, KeyKind::Enter);
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Left);
  EXPECT_EQ(press(w, KeyKind::Enter).text,
            "no key entered: type it in the «key» field, or choose to sign in by subscription");
  (void)press(w, KeyKind::Esc);
  (void)press(w, KeyKind::Esc);
  EXPECT_FALSE(w.form);
}

TEST(AccountsConfirm, CtrlXSignsOutOnlyOnceConfirmed) {
  AccountsWindow w = accounts_window({"deepseek/env", "deepseek/two"}, {true, false});
  // The environment's key is the shell's.
  EXPECT_EQ(handle_accounts_key(w, char_key('x', kCtrl)).text,
            "the key came from the environment: it can only be forgotten in the shell");
  EXPECT_FALSE(w.confirm);
  (void)press(w, KeyKind::Down);
  (void)handle_accounts_key(w, char_key('x', kCtrl));
  ASSERT_TRUE(w.confirm);
  EXPECT_EQ(w.confirm->word, "sign out");
  // Tab twice leaves the highlight where it was; Enter on "cancel" cancels.
  (void)press(w, KeyKind::Tab);
  (void)press(w, KeyKind::Tab);
  EXPECT_EQ(press(w, KeyKind::Enter).kind, AccountsOutcomeKind::Done);
  EXPECT_EQ(w.view.status, "Cancelled; nothing removed");
  struct Case {
    KeyEvent key;
    AccountsOutcomeKind want;
  };
  for (const Case& c : {Case{char_key('y'), AccountsOutcomeKind::SignOut},
                        Case{char_key('Y', kShift), AccountsOutcomeKind::SignOut},
                        Case{char_key('x', kCtrl), AccountsOutcomeKind::SignOut},
                        Case{char_key('y', kCtrl), AccountsOutcomeKind::Done},
                        Case{make_key(KeyKind::Esc), AccountsOutcomeKind::Done}}) {
    (void)handle_accounts_key(w, char_key('x', kCtrl));
    ASSERT_TRUE(w.confirm);
    AccountsOutcome out = handle_accounts_key(w, c.key);
    EXPECT_EQ(out.kind, c.want);
    if (c.want == AccountsOutcomeKind::SignOut) {
      EXPECT_EQ(out.text, "deepseek/two");
    }
    EXPECT_FALSE(w.confirm);
  }
  // F5 asks every account; the Accounts tail holds its row and the new-account row.
  EXPECT_EQ(handle_accounts_key(w, function_key(5)).kind, AccountsOutcomeKind::AskEveryUsage);
  ASSERT_GE(w.view.rows.size(), 2u);
  EXPECT_EQ(w.view.rows[w.view.rows.size() - 2].kind, RowKind::UsageRow);
  EXPECT_EQ(w.view.rows.back().kind, RowKind::NewAccountRow);
}

TEST(AccountsPools, EditsAnswerWithTheWholeFile) {
  AccountsWindow w = accounts_window({"deepseek", "deepseek/two", "openai/work"});
  w.pool.pool_accounts = {"deepseek", "deepseek/two", "openai/work"};
  switch_accounts_section(w, WindowSection::Pools);
  ASSERT_EQ(w.view.rows.size(), 1u);
  // A new pool: a space and a 33rd character are not taken; an empty name is refused.
  (void)press(w, KeyKind::Enter);
  ASSERT_TRUE(w.pool.pool_editor);
  EXPECT_EQ(press(w, KeyKind::Enter).text, "a pool needs a name");
  type(w, "p ool.");
  EXPECT_EQ(w.pool.edit_text, "pool");
  for (int i = 0; i < 40; ++i) (void)handle_accounts_key(w, char_key(U'ж'));
  EXPECT_EQ(w.pool.edit_text.size(), 4u + 28u * 2u);
  (void)handle_accounts_key(w, char_key('u', kCtrl));
  type(w, "main");
  AccountsOutcome made = press(w, KeyKind::Enter);
  ASSERT_EQ(made.kind, AccountsOutcomeKind::WritePools);
  ASSERT_EQ(w.pool.pools.size(), 1u);
  EXPECT_EQ(w.pool.pools[0].policy, core::PoolPolicy::RoundRobin);
  // An empty pool offers every account; the first one ticked sets the provider.
  (void)press(w, KeyKind::Down);
  ASSERT_EQ(w.view.rows[w.view.selected].kind, RowKind::PoolAccountRow);
  AccountsOutcome first = press(w, KeyKind::Enter);
  EXPECT_EQ(first.kind, AccountsOutcomeKind::WritePools);
  EXPECT_EQ(w.pool.pools[0].accounts, std::vector<std::string>{"deepseek"});
  EXPECT_EQ(w.view.rows.size(), 4u);  // the pool, two deepseek accounts, a new pool
  (void)press(w, KeyKind::Down);
  (void)press(w, KeyKind::Enter);
  EXPECT_EQ(w.pool.pools[0].accounts, (std::vector<std::string>{"deepseek", "deepseek/two"}));
  // The last member cannot move later; it can move earlier.
  EXPECT_EQ(press(w, KeyKind::Down, kCtrl).text,
            "only a member can be moved, and not past the end of its pool");
  AccountsOutcome moved = press(w, KeyKind::Up, kCtrl);
  EXPECT_EQ(w.pool.pools[0].accounts, (std::vector<std::string>{"deepseek/two", "deepseek"}));
  EXPECT_EQ(core::parse_pools_toml(moved.text).pools, w.pool.pools);
  // Three Enters on the pool bring round-robin round again.
  (void)press(w, KeyKind::Home);
  for (int i = 0; i < 3; ++i) (void)press(w, KeyKind::Enter);
  EXPECT_EQ(w.pool.pools[0].policy, core::PoolPolicy::RoundRobin);
  // A rename keeps the roles that name it; a name of letters outside ASCII is quoted.
  w.pool.pool_roles = {{"default", "main"}};
  (void)handle_accounts_key(w, function_key(2));
  (void)handle_accounts_key(w, char_key('u', kCtrl));
  type(w, "");
  (void)handle_accounts_key(w, char_key(U'п'));
  (void)handle_accounts_key(w, char_key(U'у'));
  (void)handle_accounts_key(w, char_key(U'л'));
  AccountsOutcome renamed = press(w, KeyKind::Enter);
  EXPECT_NE(renamed.text.find("[pool.\"пул\"]"), std::string::npos) << renamed.text;
  EXPECT_EQ(w.pool.pool_roles[0].second, "пул");
  EXPECT_EQ(core::parse_pools_toml(renamed.text).pools[0].name, "пул");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
