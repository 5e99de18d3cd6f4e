// Sign-ins run in the lent terminal, seen from the App: "the signed out" row
// and Ctrl+L ask for a queue, the queue's summary, and a turn refused for its
// account that goes on once the account is signed in again.
#include "tui/accounts/sign_in_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/accounts/account.h"
#include "core/tui_services.h"
#include "core/worker/types.h"
#include "platform/env.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/draw.h"
#include "tui/accounts/keys.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/signed_out.h"
#include "tui/app/app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 120;
  options.rows = 30;
  options.account = "acme";
  options.model = "model-a";
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

AccountEntry entry(std::string name, bool signs_in, bool signed_out = false) {
  AccountEntry a;
  a.name = std::move(name);
  a.signs_in = signs_in;
  a.signed_out_mark = signed_out;
  return a;
}

// deepseek holds a key; claude-code/a is listed signed out; codex/b was found
// signed out in this session; codex/c is fine.
AccountsWindow window_with_signed_out() {
  AccountsWindow w;
  w.open = true;
  w.view.height = 18;
  w.lists.accounts = {entry("deepseek", false), entry("claude-code/a", true, true),
                      entry("codex/b", true), entry("codex/c", true)};
  w.sign_in.marked_signed_out = {"codex/b", "deepseek"};
  switch_accounts_section(w, WindowSection::Accounts);
  return w;
}

std::size_t row_of(const AccountsWindow& w, RowKind kind, std::uint32_t index = 0) {
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if (w.view.rows[i].kind == kind && w.view.rows[i].index == index) return i;
  return w.view.rows.size();
}

core::SignInOutcome signed_in(std::string account, std::string output = {}) {
  core::SignInOutcome o;
  o.signed_in = std::move(account);
  o.output = std::move(output);
  return o;
}

TEST(SignedOutRow, AsksForEveryAccountThatNeedsASignInAndGoesWithTheLast) {
  AccountsWindow w = window_with_signed_out();
  // A key account marked signed out is not one to sign in again.
  EXPECT_EQ(signed_out_names(w), (std::vector<std::string>{"claude-code/a", "codex/b"}));
  const std::size_t at = row_of(w, RowKind::SignedOutRow);
  ASSERT_LT(at, w.view.rows.size());
  EXPECT_EQ(w.view.rows[at - 1].kind, RowKind::UsageRow);
  EXPECT_EQ(signed_out_text(w), "→ Sign in the signed out (2)");
  w.view.selected = at;
  AccountsOutcome all = handle_accounts_key(w, make_key(KeyKind::Enter));
  EXPECT_EQ(all.kind, AccountsOutcomeKind::SignInAgain);
  EXPECT_EQ(all.texts, (std::vector<std::string>{"claude-code/a", "codex/b"}));

  // Models lists it too, among the rows at its end, before a new account.
  switch_accounts_section(w, WindowSection::Models);
  ASSERT_GE(w.view.rows.size(), 3u);
  EXPECT_EQ(w.view.rows[w.view.rows.size() - 3].kind, RowKind::UsageRow);
  EXPECT_EQ(w.view.rows[w.view.rows.size() - 2].kind, RowKind::SignedOutRow);
  EXPECT_EQ(w.view.rows.back().kind, RowKind::NewAccountRow);
  switch_accounts_section(w, WindowSection::Accounts);

  // Signing both in takes the row away; the selection stays on its account.
  w.view.selected = row_of(w, RowKind::AccountRow, 3);
  set_account_signed_out(w, "claude-code/a", false);
  EXPECT_LT(row_of(w, RowKind::SignedOutRow), w.view.rows.size());
  set_account_signed_out(w, "codex/b", false);
  EXPECT_EQ(row_of(w, RowKind::SignedOutRow), w.view.rows.size());
  EXPECT_EQ(w.view.rows[w.view.selected], (WindowRow{RowKind::AccountRow, 3}));
  set_account_signed_out(w, "codex/c", true);
  EXPECT_LT(row_of(w, RowKind::SignedOutRow), w.view.rows.size());
}

TEST(SignedOutRow, CtrlLAndEnterOnAnAccount) {
  AccountsWindow w = window_with_signed_out();
  struct Case {
    std::uint32_t account;
    KeyEvent key;
    AccountsOutcomeKind kind;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0, char_key('l', kCtrl), AccountsOutcomeKind::Notice, {}},
      {3, char_key('l', kCtrl), AccountsOutcomeKind::SignInAgain, {"codex/c"}},
      {1, make_key(KeyKind::Enter), AccountsOutcomeKind::SignInAgain, {"claude-code/a"}},
  };
  for (const Case& c : cases) {
    w.view.selected = row_of(w, RowKind::AccountRow, c.account);
    AccountsOutcome out = handle_accounts_key(w, c.key);
    EXPECT_EQ(out.kind, c.kind) << c.account;
    EXPECT_EQ(out.texts, c.texts) << c.account;
    if (c.kind == AccountsOutcomeKind::Notice) {
      EXPECT_EQ(out.text,
                "the account holds a key, not a sign-in: there is nothing to sign in again");
    }
  }
  // Enter on an account signed in opens no sign-in.
  w.view.selected = row_of(w, RowKind::AccountRow, 3);
  EXPECT_NE(handle_accounts_key(w, make_key(KeyKind::Enter)).kind,
            AccountsOutcomeKind::SignInAgain);
}

TEST(SignInQueue, SummaryNamesWhatWasSignedInAndWhatWasNot) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  struct Case {
    std::vector<std::optional<std::string>> names;
    bool stopped;
    std::string want;
  };
  const Case cases[] = {
      {{std::nullopt, "B", std::nullopt}, false, "signed in: B; still signed out: A, C"},
      {{}, true, "signed in: none; still signed out: A, B, C · Ctrl+C stopped the queue"},
      {{"A", "B", "C"}, false, "signed in: A, B, C"},
      // The same account twice, and one the queue did not name.
      {{"A", "A", "Z"}, false, "signed in: A, Z; still signed out: B, C"},
  };
  for (const Case& c : cases) EXPECT_EQ(sign_in_queue_summary(abc, c.names, c.stopped), c.want);
}

TEST(SignInQueue, AQueueSaysItsSummaryAndOneSignInItsOwnLines) {
  App app = plain_app();
  app.accounts.window = window_with_signed_out();
  // Closed, the window keeps the lists this test gave it instead of reading them again.
  app.accounts.window.open = false;
  std::vector<core::SignInOutcome> outcomes = {core::SignInOutcome{},
                                               signed_in("codex/b", "quiet")};
  outcomes[0].output = "Claude authentication failed\n";
  (void)apply_sign_in_queue(app, {"claude-code/a", "codex/b"}, std::move(outcomes), false, t0);
  std::string shown = rows_of(app);
  EXPECT_NE(shown.find("signed in: codex/b; still signed out: claude-code/a"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Claude authentication failed"), std::string::npos) << shown;
  EXPECT_EQ(signed_out_names(app.accounts.window), (std::vector<std::string>{"claude-code/a"}));

  // One account alone: no summary, its own lines, escapes made inert.
  app.transcript.pending_rows.clear();
  (void)apply_sign_in_queue(app, {"claude-code/a"},
                            {signed_in("claude-code/a", "signed in: \x1b]0;x\x07 claude-code/a\n")},
                            false, t0);
  shown = rows_of(app);
  EXPECT_EQ(shown.find("still signed out"), std::string::npos) << shown;
  EXPECT_NE(shown.find("signed in: "), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_TRUE(signed_out_names(app.accounts.window).empty());
}

TEST(WaitingTurn, CtrlLSignsTheAccountInAndTheTurnGoesOn) {
  App app = plain_app();
  // Nothing waits: the key is not taken.
  EXPECT_FALSE(waiting_sign_in_key(app, char_key('l', kCtrl), t0));
  app.turn.signin_account = "acme";
  // A turn ran since the refusal: nothing waits any more.
  EXPECT_FALSE(waiting_sign_in_key(app, make_key(KeyKind::Enter), t0));
  app.turn.failed_last = true;
  ASSERT_TRUE(waiting_sign_in_key(app, make_key(KeyKind::Enter), t0));
  ASSERT_TRUE(app.accounts.window.sign_in.sign_in_asked);
  EXPECT_EQ(app.accounts.window.sign_in.sign_in_asked->first, "acme");
  EXPECT_EQ(app.accounts.window.sign_in.sign_in_asked->second, "");
  EXPECT_TRUE(app.accounts.window.sign_in.sign_in_for_waiting_turn);

  // A sign-in that did not take says why and keeps the turn waiting.
  core::SignInOutcome refused;
  refused.output = "\n  \x1b[31mkey not accepted\r\nmore\n";
  CommandOutcome out = apply_single_sign_in(app, "acme", refused, true, t0);
  EXPECT_EQ(outcome_kind(out), OutcomeKind::Done);
  std::string shown = rows_of(app);
  EXPECT_NE(shown.find("sign-in did not take: ^[[31mkey not accepted"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  ASSERT_TRUE(app.turn.signin_account);
  // One that said nothing at all is told as still asking.
  refused.output = " \r\n\n";
  (void)apply_single_sign_in(app, "acme", refused, true, t0);
  EXPECT_NE(rows_of(app).find("sign-in did not take: claude still asks for a sign-in"),
            std::string::npos)
      << rows_of(app);
  ASSERT_TRUE(app.turn.signin_account);

  out = apply_single_sign_in(app, "acme", signed_in("acme"), true, t0);
  EXPECT_EQ(outcome_kind(out), OutcomeKind::Submit);
  EXPECT_NE(rows_of(app).find("↻ acme: the turn goes on"), std::string::npos) << rows_of(app);
  EXPECT_FALSE(app.turn.signin_account);
  EXPECT_EQ(app.turn.run_state, RunState::Working);
}

// The sign-in takes the terminal: while a turn runs, or a change of model is
// under way, the keys only say when it can.
TEST(WaitingTurn, ABusySessionSaysWhenTheSignInCanRun) {
  struct Case {
    bool turn_running;
    const char* flash;
  };
  for (const Case c : {Case{true, "a turn is running: Ctrl+L after it"},
                       Case{false, "a change of model is under way: the accounts come after it"}}) {
    App app = plain_app();
    app.screen.full_screen = true;
    app.turn.signin_account = "acme";
    app.turn.signin_at_start = true;
    if (c.turn_running) {
      app.turn.run_state = RunState::Working;
    } else {
      app.accounts.model.pending_change = core::parse_model_choice("claude-y@anthropic").value();
    }
    for (const KeyEvent key : {char_key('l', kCtrl), make_key(KeyKind::Enter)}) {
      app.screen.flash.clear();
      ASSERT_TRUE(waiting_sign_in_key(app, key, t0)) << c.flash;
      EXPECT_EQ(app.screen.flash, c.flash);
      EXPECT_FALSE(app.accounts.window.sign_in.sign_in_asked) << c.flash;
    }
  }
}

TEST(WaitingTurn, AnotherAccountSignedInLeavesTheTurnToThePerson) {
  App app = plain_app();
  app.turn.signin_account = "other/x";
  CommandOutcome out = apply_single_sign_in(app, "other/x", signed_in("other/x"), true, t0);
  EXPECT_EQ(outcome_kind(out), OutcomeKind::Done);
  EXPECT_NE(rows_of(app).find("other/x is signed in again — F2 to go back"), std::string::npos)
      << rows_of(app);
  EXPECT_FALSE(app.turn.signin_account);
}

// A sign-out that made the session's aliased account the provider's main one:
// the session moves to the new address with its model, through the worker's
// switch, so that what names the account follows; an outcome naming the
// session's own account asks for nothing.
TEST(SignInOutcome, ARenamedAccountMovesTheSession) {
  App app = plain_app();
  app.session.model = "m1";
  app.session.account = "custom/w";
  core::SignInOutcome same;
  same.account = "custom/w";
  apply_sign_in_outcome(app, same, false);
  EXPECT_TRUE(app.turn.worker_outbox.empty());

  core::SignInOutcome renamed;
  renamed.output =
      "account custom/w has become the main one: the session goes on with it as custom\n";
  renamed.account = "custom";
  apply_sign_in_outcome(app, renamed, true);
  ASSERT_EQ(app.turn.worker_outbox.size(), 1u);
  const auto* request =
      std::get_if<core::SwitchModelRequest>(&app.turn.worker_outbox.front().payload);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->choice.text(), "m1@custom");
  EXPECT_NE(rows_of(app).find("has become the main one"), std::string::npos) << rows_of(app);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
