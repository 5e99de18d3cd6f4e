// `/usage`: the window's text from the session's figures, the limit reading
// and the limit table; the window it opens and the account check it asks
// for; the check's answer joining the open window.
#include "tui/commands/usage_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lang/lang.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/commands/dispatch.h"
#include "tui/commands/service_commands.h"
#include "tui/host/turn_sink.h"
#include "tui/services/jobs.h"
#include "tui/text/pager.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

const platform::MonoTime t0{std::chrono::seconds(5000)};
constexpr std::uint64_t kNow = 1'800'000'000;

App app_on(std::string account, std::string provider = "deepseek") {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.account = std::move(account);
  options.provider = std::move(provider);
  options.model = "chat";
  return new_app(options, env);
}

core::LimitEntry plan_entry(std::string account, std::vector<std::uint16_t> used) {
  core::LimitEntry e;
  e.account = std::move(account);
  for (std::uint16_t u : used) e.windows.push_back({std::nullopt, "5h", u});
  return e;
}

ai::RateLimitHeaders counts(std::optional<std::uint64_t> left, std::optional<std::uint64_t> limit) {
  ai::RateLimitHeaders r;
  r.requests_remaining = left;
  r.requests_limit = limit;
  return r;
}

// The line of the window that begins with the label.
std::string line_of(const std::string& text, std::string_view label) {
  const std::string lead = "\n  " + std::string(label);
  const std::size_t at = text.find(lead);
  if (at == std::string::npos) return "";
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

TEST(UsageWindow, SessionAndLimitsLines) {
  struct Case {
    const char* name;
    std::uint64_t in, out, cache_read, cache_write;
    std::optional<ai::RateLimitHeaders> limits;
    std::string limits_account;
    std::string session, limits_line;
  };
  ai::RateLimitHeaders after = counts(40, 100);
  after.tokens_remaining = 5000;
  after.tokens_limit = 20000;
  after.reset_kind = ai::ResetKind::After;
  after.reset_after_seconds = 300;
  ai::RateLimitHeaders passed;
  passed.reset_kind = ai::ResetKind::At;
  passed.reset_at = kNow - 10;
  ai::RateLimitHeaders over = counts(150, 100);
  const std::vector<Case> cases = {
      {"fresh", 0, 0, 0, 0, std::nullopt, "", "  session  nothing spent yet",
       "  limits   the provider has named none in this session"},
      // Cache figures alone spend nothing.
      {"cache only", 0, 0, 500, 100, counts(1, 2), "other", "  session  nothing spent yet",
       "  limits   the provider has named none in this session"},
      {"cache share", 2000, 300, 1500, 0, counts(0, 0), "me",
       "  session  input 2.0k · output 300 · cache read 1.5k (75%)",
       "  limits   requests 0 of 0 left (0%)"},
      {"written", 10, 20, 0, 7, after, "me", "  session  input 10 · output 20 · cache written 7",
       "  limits   requests 40 of 100 left (40%) · tokens 5000 of 20000 left (25%) · resets in "
       "5 min"},
      {"passed", 10, 0, 0, 0, passed, "me", "  session  input 10 · output 0",
       "  limits   the provider named no whole count · the window has started over since"},
      {"more left than the limit", 10, 0, 0, 0, over, "me", "  session  input 10 · output 0",
       "  limits   requests 150 of 100 left (100%)"},
      {"counts past 64 bits when multiplied", 10, 0, 0, 0, counts(UINT64_MAX - 1, UINT64_MAX), "me",
       "  session  input 10 · output 0",
       "  limits   requests 18446744073709551614 of 18446744073709551615 left (99%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_on("me");
    app.session.session_in = c.in;
    app.session.session_out = c.out;
    app.session.session_cache_read = c.cache_read;
    app.session.session_cache_write = c.cache_write;
    app.session.status_facts.limits = c.limits;
    app.session.status_facts.limits_account = c.limits_account;
    const std::string text = usage_window_text(app, {}, kNow);
    EXPECT_TRUE(text.starts_with("usage · chat@me\n")) << text;
    EXPECT_EQ(line_of(text, "session"), c.session) << text;
    EXPECT_EQ(line_of(text, "limits"), c.limits_line) << text;
  }
}

// The warning before a limit reset names the windows in use and the resets
// left; a plan with nothing used up is told the server may refuse.
TEST(UsageReset, TheWarningNamesTheWindowsAndTheResetsLeft) {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  const std::string tail = " — Enter on ↺ or /usage reset again within 30 s uses one";
  EXPECT_EQ(usage_reset_warning(app, "codex", std::nullopt),
            "a limit reset turns codex's windows over at once and is gone for good; /usage "
            "shows how many are left — /usage reset again within 30 s uses one");
  core::LimitEntry entry;
  entry.windows = {{std::nullopt, "5h", 912}, {std::nullopt, "7d", 400}, {std::nullopt, "30d", 0}};
  entry.resets = 3;
  EXPECT_EQ(usage_reset_warning(app, "codex", entry),
            "a limit reset turns codex's windows over at once and is gone for good — 5h at 91%, "
            "7d at 40%; 3 left, 2 after it" +
                tail);
  entry.windows = {{std::nullopt, "5h", 500}};
  entry.resets = 0;
  EXPECT_EQ(usage_reset_warning(app, "codex", entry),
            "a limit reset turns codex's windows over at once and is gone for good — 5h at 50%; "
            "0 left, 0 after it; no window is used up — the server may answer that nothing "
            "needs one" +
                tail);
  app.turn.usage_limit = true;
  entry.windows.clear();
  entry.resets.reset();
  EXPECT_EQ(usage_reset_warning(app, "codex", entry),
            "a limit reset turns codex's windows over at once and is gone for good" + tail);
}

TEST(UsageWindow, ClaudePlansAndTheirResets) {
  App app = app_on("claude-code", "claude-code");
  ai::RateLimitHeaders window;
  window.tokens_remaining = 300;
  window.tokens_limit = 1000;
  window.window_based = true;
  window.reset_kind = ai::ResetKind::At;
  window.reset_at = kNow + 7200;
  app.session.status_facts.limits = window;
  app.session.status_facts.limits_account = "claude-code";
  std::string text = usage_window_text(app, {}, kNow);
  EXPECT_EQ(line_of(text, "limits"),
            "  limits   the plan's busiest window: 30% left · resets in 2 h 0 min")
      << text;
  EXPECT_EQ(line_of(text, "resets"), "");
  // After a usage limit a Claude plan is pointed to where its resets are used.
  app.turn.usage_limit = true;
  text = usage_window_text(app, {}, kNow);
  EXPECT_TRUE(
      line_of(text, "resets").starts_with("  resets   Claude's limit resets, where the plan "))
      << text;
  App other = app_on("deepseek");
  other.turn.usage_limit = true;
  EXPECT_EQ(line_of(usage_window_text(other, {}, kNow), "resets"), "");
  // A plan whose usage reading named its resets counts them.
  App codex = app_on("codex");
  core::LimitEntry entry;
  entry.account = "codex";
  for (const auto& [left, want] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "  resets   none left on the plan"},
           {1, "  resets   1 limit reset — /usage reset uses it (it asks first)"},
           {3, "  resets   3 limit resets — /usage reset uses one (it asks first)"}}) {
    entry.resets = left;
    EXPECT_EQ(line_of(usage_window_text(codex, {entry}, kNow), "resets"), want);
  }
}

TEST(UsageWindow, RoleAccountsOtherAccountsAndThePool) {
  App app = app_on("me");
  ServiceState& s = app.services.state;
  s.advisor = "big@adv";
  s.checker = "small@me";      // the account in use: no line of its own
  s.suggestions = "tiny@sug";  // not in use this session
  s.role_flags = kRoleAdvisor | kRoleChecker;
  app.settings.session.rotation = {"a@low", "b@none", "c@high", "d@low", "e@even"};
  app.settings.session.limits_switch = core::LimitsSwitchMode::Ask;
  const std::vector<core::LimitEntry> plan = {
      plan_entry("high", {100, 812}),  plan_entry("adv", {420}), plan_entry("me", {10}),
      plan_entry("none", {}),          plan_entry("even", {55}), plan_entry("low", {55}),
      plan_entry("bad\x1b[2Jname", {})};
  const std::string text = usage_window_text(app, plan, kNow);
  EXPECT_EQ(line_of(text, "advisor"), "  advisor  adv 42%");
  EXPECT_EQ(line_of(text, "checker"), "");
  EXPECT_EQ(line_of(text, "suggester"), "");
  // Each account once, in the table's order, after the ones shown already.
  EXPECT_NE(
      text.find("\n  account  high 81%\n  account  none\n  account  even 5%\n  account  low 5%\n"
                "  account  bad^[[2Jname\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("account  adv"), std::string::npos) << text;
  // From the least used; equal shares keep the rotation's order; no windows, no place.
  EXPECT_EQ(line_of(text, "pool"), "  pool     switch ask at 90% · low 5% even 5% high 81%");

  // A label that fills its nine characters is still set apart from its text.
  s.role_flags = kRoleSuggestions;
  EXPECT_EQ(line_of(usage_window_text(app, plan, kNow), "suggester"), "  suggester sug");
}

TEST(UsageCommand, OpensTheWindowAndAsksForTheAccountsCheck) {
  App app = app_on("me");
  app.session.context_view_live = true;
  ASSERT_TRUE(run_slash_command(app, "/usage whatever", t0));
  EXPECT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.kind, kPagerUsage);
  EXPECT_EQ(app.text.pager.title, "usage");
  EXPECT_FALSE(app.session.context_view_live);
  ASSERT_EQ(app.services.state.window_jobs.size(), 1u);
  EXPECT_EQ(app.services.state.window_jobs[0].kind, kJobAccountCheck);
  EXPECT_EQ(app.services.state.window_jobs[0].name, "me");

  // `reset` is the one word of its own: it asks before a reset, and opens nothing.
  App reset = app_on("me");
  ASSERT_TRUE(run_slash_command(reset, "/usage reset", t0));
  EXPECT_FALSE(reset.text.pager.open);
  EXPECT_TRUE(reset.services.state.window_jobs.empty());

  App none = app_on("");
  ASSERT_TRUE(run_slash_command(none, "/usage", t0));
  EXPECT_TRUE(none.text.pager.open);
  EXPECT_TRUE(none.services.state.window_jobs.empty());
}

// The check runs one at a time with the usage reads; its answer joins the
// usage window while it is open, keeps the balance as the account's line, and
// is a notice once the window is closed.
TEST(UsageCommand, TheChecksAnswerJoinsTheOpenWindow) {
  App app = app_on("me");
  ServiceJobTable table;
  table.ui = std::make_shared<UiEvents>();
  std::vector<std::move_only_function<void()>> bodies;
  table.spawn = [&](std::move_only_function<void()> body) {
    bodies.push_back(std::move(body));
    return std::expected<void, std::string>{};
  };
  std::vector<std::string> checked;
  std::string answer = "  account  me\n  balance  4.20 USD left\n\x1eusage\tm=4.20 USD left\n";
  bool fail = false;
  table.services.account_status_job = [&](std::string name) {
    checked.push_back(name);
    return core::ServiceJob<core::JobReport>([&] { return core::JobReport{fail, answer}; });
  };
  table.services.accounts_job = [&](std::string) {
    return core::ServiceJob<core::JobReport>([] { return core::JobReport{false, "5h 20%"}; });
  };
  const auto answer_all = [&] {
    auto run = std::exchange(bodies, {});
    for (auto& b : run) b();
    while (auto e = table.ui->try_recv())
      if (auto* done = std::get_if<ServiceJobDone>(&*e))
        (void)take_service_answer(app, table, std::move(*done), t0);
  };
  app.services.state.usage_refresh = 0;
  app.services.state.window_jobs.push_back({kJobWindowUsage, "other", {}});
  ASSERT_TRUE(run_slash_command(app, "/usage", t0));
  const std::size_t shown = app.text.pager.lines.size();
  run_background_jobs(app, table, t0);
  EXPECT_EQ(checked, std::vector<std::string>{"me"});
  EXPECT_EQ(bodies.size(), 1u);  // waits behind the usage read
  answer_all();                  // the read answers; the check starts
  EXPECT_EQ(bodies.size(), 1u);
  answer_all();
  EXPECT_FALSE(table.busy);
  ASSERT_EQ(app.text.pager.lines.size(), shown + 2);
  EXPECT_EQ(app.text.pager.lines[shown].text, "  account  me");
  EXPECT_EQ(app.text.pager.lines[shown + 1].text, "  balance  4.20 USD left");
  ASSERT_EQ(app.services.state.usage.texts.size(), 2u);
  EXPECT_EQ(app.services.state.usage.texts[1].account, "me");
  EXPECT_EQ(app.services.state.usage.texts[1].line, "4.20 USD left");

  // Closed window: a failure is a notice, its sign-in mark read off, nothing stored.
  app.text.pager.open = false;
  fail = true;
  answer = "\x1esigned-out\x1e  account  me\n  balance  key rejected (401)\x1b[2J\n";
  app.services.state.window_jobs.push_back({kJobAccountCheck, "me", {}});
  run_background_jobs(app, table, t0);
  answer_all();
  const auto& marked = app.accounts.window.sign_in.marked_signed_out;
  EXPECT_NE(std::find(marked.begin(), marked.end(), "me"), marked.end());
  ASSERT_GE(app.transcript.pending_rows.size(), 2u);
  const std::string& last = app.transcript.pending_rows.back();
  EXPECT_NE(last.find("  balance  key rejected (401)^[[2J"), std::string::npos) << last;
  EXPECT_EQ(app.services.state.usage.texts[1].line, "4.20 USD left");

  // A Russian interface's check names its balance line in Russian.
  core::set_interface_language(core::Language::Russian);
  fail = false;
  answer = "  аккаунт  me\n  баланс  3.00 USD left\n";
  app.services.state.window_jobs.push_back({kJobAccountCheck, "me", {}});
  run_background_jobs(app, table, t0);
  answer_all();
  core::set_interface_language(core::Language::English);
  EXPECT_EQ(app.services.state.usage.texts[1].line, "3.00 USD left");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
