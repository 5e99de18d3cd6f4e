// The session's background service jobs: which accounts' usage is followed,
// when a refresh, an outside-accounts listing or an update check runs, one
// account job at a time, and answers taken back (stale ones dropped), also
// through the real session loop.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/unique_fd.h"
#include "tui/accounts/app_link.h"
#include "tui/app/app.h"
#include "tui/services/jobs.h"
#include "core/limits/limit_table.h"
#include "tui/host/session_loop.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using platform::MonoTime;

const MonoTime t0{std::chrono::seconds(5000)};

App app_on(std::string account) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.account = std::move(account);
  return new_app(options, env);
}

// A table whose jobs wait in `bodies` until the test runs them; the names of
// the accounts asked for are kept in order.
struct Harness {
  App app = app_on("me");
  std::shared_ptr<UiEvents> ui = std::make_shared<UiEvents>();
  ServiceJobTable table;
  std::vector<std::move_only_function<void()>> bodies;
  std::vector<std::string> asked;
  bool refuse_threads = false;
  int update_calls = 0;
  std::pair<bool, bool> update_flags;

  Harness() {
    table.ui = ui;
    table.spawn = [this](std::move_only_function<void()> body) {
      if (refuse_threads)
        return std::expected<void, std::string>(std::unexpect, "the request did not start");
      bodies.push_back(std::move(body));
      return std::expected<void, std::string>{};
    };
    table.services.accounts_job = [this](std::string name) {
      asked.push_back(name);
      return core::ServiceJob<core::JobReport>(
          [name] {
            return core::JobReport{name == "bad",
                                   "5h 20% · " + name + "\n\x1eusage\tw=200,0,5h\n"};
          });
    };
    table.services.update_job = [this](bool install, bool forced) {
      ++update_calls;
      update_flags = {install, forced};
      return core::ServiceJob<core::JobText>([] { return core::JobText("none newer"); });
    };
    core::plan_usage_entry(app.services.state.usage, "me").watch = 1;
  }
  // Runs the waiting bodies and feeds their answers back.
  void answer_all(MonoTime now) {
    auto run = std::exchange(bodies, {});
    for (auto& b : run) b();
    while (auto e = ui->try_recv())
      if (auto* done = std::get_if<ServiceJobDone>(&*e))
        (void)take_service_answer(app, table, std::move(*done), now);
  }
  const core::PlanUsageEntry& entry(std::string_view name) {
    return core::plan_usage_entry(app.services.state.usage, name);
  }
};

TEST(ServiceJobs, RoleAccountsAreFollowedOnlyWhenTheyNameAnotherAccount) {
  struct Case {
    std::optional<std::string> advisor;
    std::vector<std::string> entries;  // the table's accounts afterwards
    std::uint8_t other_watch = 0;      // of "other" when listed
  };
  const Case cases[] = {
      {"gpt@ other ", {"me", "other"}, kRoleAdvisor},
      {"gpt", {"me"}, 0},        // no account: the role follows nothing
      {"gpt@me", {"me"}, 0},  // the session's own account: no extra entry
      {std::nullopt, {"me"}, 0},
  };
  for (const Case& c : cases) {
    Harness h;
    h.app.services.state.advisor = c.advisor;
    h.app.services.state.role_flags = kRoleAdvisor;
    run_background_jobs(h.app, h.table, t0);
    std::vector<std::string> got;
    for (const auto& e : h.app.services.state.usage.entries) got.push_back(e.account);
    EXPECT_EQ(got, c.entries) << c.advisor.value_or("(unset)");
    if (c.other_watch) {
      EXPECT_EQ(h.entry("other").watch, c.other_watch);
    }
    EXPECT_EQ(h.entry("me").watch, 1);
  }
  // A role moved to another account leaves the first one.
  Harness h;
  h.app.services.state.role_flags = kRoleAdvisor;
  h.app.services.state.advisor = "a@one";
  run_background_jobs(h.app, h.table, t0);
  h.app.services.state.advisor = "a@two";
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.entry("one").watch, 0);
  EXPECT_EQ(h.entry("two").watch, kRoleAdvisor);
}

TEST(ServiceJobs, TheRefreshIntervalAndItsSwitches) {
  Harness h;
  EXPECT_EQ(usage_refresh_seconds(h.app, t0), 60u);
  h.app.services.state.usage_refresh = 30;
  EXPECT_EQ(usage_refresh_seconds(h.app, t0), 60u);
  h.app.services.state.usage_refresh = 600;
  EXPECT_EQ(usage_refresh_seconds(h.app, t0), 600u);
  note_focus(h.app, false, t0);
  EXPECT_EQ(usage_refresh_seconds(h.app, t0 + 299s), 600u);
  EXPECT_EQ(usage_refresh_seconds(h.app, t0 + 300s), 0u);
  EXPECT_EQ(next_usage_refresh(h.app, t0 + 300s), std::nullopt);
  note_focus(h.app, true, t0 + 301s);
  EXPECT_EQ(next_usage_refresh(h.app, t0 + 301s), t0 + 301s);  // never fetched: due now
  h.app.services.state.usage_refresh = 0;
  run_background_jobs(h.app, h.table, t0);
  EXPECT_TRUE(h.asked.empty());
  EXPECT_EQ(next_usage_refresh(h.app, t0), std::nullopt);
}

TEST(ServiceJobs, OneAccountJobAtATimeAndTheAnswerSetsTheNextRefresh) {
  Harness h;
  h.app.services.state.role_flags = kRoleChecker;
  h.app.services.state.checker = "m@other";
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.asked, std::vector<std::string>{"me"});
  EXPECT_TRUE(h.table.busy);
  EXPECT_TRUE(h.entry("me").in_flight);
  // The second account is due too, but waits behind the first.
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"me", "other"}));
  EXPECT_EQ(h.table.waiting.size(), 1u);
  EXPECT_EQ(h.bodies.size(), 1u);
  // A third pass starts nothing more: both are in flight.
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.asked.size(), 2u);

  h.answer_all(t0 + 1s);  // me answers; "other" starts
  EXPECT_FALSE(h.entry("me").in_flight);
  EXPECT_EQ(h.app.services.state.usage.texts.at(0).line, "5h 20% · me");
  EXPECT_EQ(h.bodies.size(), 1u);
  EXPECT_TRUE(h.table.waiting.empty());
  h.answer_all(t0 + 2s);
  EXPECT_FALSE(h.table.busy);
  EXPECT_TRUE(h.table.running.empty());
  // Due again a minute after its attempt; its window is in the limit table.
  EXPECT_EQ(next_usage_refresh(h.app, t0 + 2s), t0 + 61s);
  const std::optional<core::LimitEntry> me = core::limit_table().entry("me");
  ASSERT_TRUE(me);
  ASSERT_EQ(me->windows.size(), 1u);
  EXPECT_EQ(me->windows[0].used, 200);
  // An answer without figures shows there is nothing to refresh: the account is left be.
  ServiceJobDone bare{kJobAccountUsage, "me", h.table.stamp, false, "usable; no sum was named"};
  (void)take_service_answer(h.app, h.table, std::move(bare), t0 + 3s);
  EXPECT_TRUE(h.entry("me").stopped);
  EXPECT_EQ(h.app.services.state.usage.texts.at(0).line, "usable; no sum was named");
}

TEST(ServiceJobs, AJobThatCannotStartOrFailsCountsAsAFailedRefresh) {
  Harness h;
  h.refuse_threads = true;
  run_background_jobs(h.app, h.table, t0);
  EXPECT_FALSE(h.table.busy);
  EXPECT_TRUE(h.table.running.empty());
  EXPECT_FALSE(h.entry("me").in_flight);
  EXPECT_EQ(h.entry("me").failures, 1);
  EXPECT_EQ(h.entry("me").last_attempt, t0);

  Harness bad;
  bad.app = app_on("bad");
  core::plan_usage_entry(bad.app.services.state.usage, "bad").watch = 1;
  run_background_jobs(bad.app, bad.table, t0);
  bad.answer_all(t0 + 1s);
  EXPECT_EQ(bad.entry("bad").failures, 1);
  EXPECT_TRUE(bad.app.services.state.usage.texts.empty());
}

TEST(ServiceJobs, AUsageReadThatFindsTheAccountSignedOutMarksIt) {
  // The mark before the message says the account must sign in again: the account is
  // marked for the window's sign-in row, and a later answer unmarks it.
  Harness h;
  const auto answer = [&](std::uint8_t kind, bool failed, std::string text) {
    ServiceJobDone done{kind, "me", h.table.stamp, failed, std::move(text)};
    (void)take_service_answer(h.app, h.table, std::move(done), t0);
  };
  const auto marked = [&] {
    const auto& m = h.app.accounts.window.sign_in.marked_signed_out;
    return std::find(m.begin(), m.end(), "me") != m.end();
  };
  answer(kJobAccountUsage, true, "\x1esigned-out\x1ethe sign-in has expired");
  EXPECT_TRUE(marked());
  answer(kJobWindowUsage, true, "the network is down");
  EXPECT_TRUE(marked());  // a failure without the mark says nothing of the sign-in
  answer(kJobWindowUsage, false, "5h 20%");
  EXPECT_FALSE(marked());
  answer(kJobWindowUsage, true, "\x1esigned-out\x1ethe sign-in has expired");
  EXPECT_TRUE(marked());
  ASSERT_FALSE(h.app.transcript.pending_rows.empty());
  EXPECT_NE(h.app.transcript.pending_rows.back().find("me: the sign-in has expired"), std::string::npos);
  EXPECT_EQ(h.app.transcript.pending_rows.back().find("signed-out"), std::string::npos);
}

// F8 in the accounts window imports the other side's keys and roles as an
// account change: its answer is told and the lists are read again.
TEST(ServiceJobs, TheImportFromTheOtherSideIsAnAccountChange) {
  for (bool fails : {false, true}) {
    Harness h;
    h.app.services.state.usage_refresh = 0;
    int imports = 0;
    h.table.services.import_other_side_job = [&imports, fails] {
      ++imports;
      return core::ServiceJob<core::JobText>([fails]() -> core::JobText {
        if (fails) return std::unexpected(std::string("no Windows home was found"));
        return std::string("imported 2 keys and the roles from Windows");
      });
    };
    auto services = std::make_shared<core::TuiServices>();
    services->other_side_name = [] { return std::string("Windows"); };
    h.app.accounts.window.lists.services = services;
    open_accounts_window(h.app, WindowSection::Accounts);
    ASSERT_EQ(h.app.accounts.window.lists.other_side_import, "Windows");
    EXPECT_TRUE(accounts_window_keys(h.app, function_key(8), t0));
    run_background_jobs(h.app, h.table, t0);
    EXPECT_EQ(imports, 1);
    h.answer_all(t0);
    ASSERT_FALSE(h.app.transcript.pending_rows.empty());
    EXPECT_NE(h.app.transcript.pending_rows.back().find(fails ? "no Windows home was found"
                                                    : "imported 2 keys and the roles from Windows"),
              std::string::npos)
        << h.app.transcript.pending_rows.back();
    EXPECT_EQ(h.app.services.state.outside_reload, !fails);
  }
}

TEST(ServiceJobs, UpdateChecksFollowTheModeAndAForcedCheckAlwaysRuns) {
  Harness h;
  h.app.services.state.usage_refresh = 0;
  h.app.services.state.update_mode = 0;
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.update_calls, 0);
  EXPECT_EQ(h.app.services.state.update_next, std::nullopt);
  h.app.services.state.update_force = true;
  h.app.services.state.update_install = true;
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(h.update_calls, 1);
  EXPECT_EQ(h.update_flags, std::pair(true, true));
  h.answer_all(t0);
  EXPECT_EQ(h.app.services.state.update_text, "none newer");

  h.app.services.state.update_mode = 2;
  run_background_jobs(h.app, h.table, t0);
  run_background_jobs(h.app, h.table, t0 + 599s);  // not yet due again
  EXPECT_EQ(h.update_calls, 2);
  EXPECT_EQ(h.update_flags, std::pair(true, false));
  run_background_jobs(h.app, h.table, t0 + 600s);  // the first still runs
  EXPECT_EQ(h.update_calls, 2);
  h.answer_all(t0 + 600s);
  run_background_jobs(h.app, h.table, t0 + 1200s);
  EXPECT_EQ(h.update_calls, 3);
}

TEST(ServiceJobs, OutsideAccountsAreListedWhenAskedAndAStaleAnswerIsDropped) {
  Harness h;
  h.app.services.state.usage_refresh = 0;
  int listed = 0;
  h.table.services.external_cli_job = [&] {
    ++listed;
    return core::ServiceJob<core::JobText>([] { return core::JobText("a@b\n\n  c@d \n"); });
  };
  run_background_jobs(h.app, h.table, t0);
  EXPECT_EQ(listed, 0);
  h.app.services.state.outside_requested = true;
  run_background_jobs(h.app, h.table, t0);
  run_background_jobs(h.app, h.table, t0);  // listed once only
  EXPECT_EQ(listed, 1);
  ++h.table.stamp;  // the table was renewed while the job ran
  h.answer_all(t0);
  EXPECT_FALSE(h.app.services.state.outside_accounts);
  h.app.services.state.outside_reload = true;
  run_background_jobs(h.app, h.table, t0);
  h.answer_all(t0);
  EXPECT_EQ(h.app.services.state.outside_accounts, (std::vector<std::string>{"a@b", "c@d"}));
  EXPECT_FALSE(h.app.services.state.outside_reload);
}

// The answer carries pools.toml after its seam: its lines are no accounts, and
// the pools it holds are the ones the limits switch is handed.
TEST(ServiceJobs, OutsideAccountsKeepThePoolsApart) {
  Harness h;
  h.app.services.state.usage_refresh = 0;
  h.table.services.external_cli_job = [] {
    return core::ServiceJob<core::JobText>([] {
      return core::JobText(
          "qwen/a\nqwen/b\n--pools--\n[pool.work]\naccounts = [\"qwen/a\", \"qwen/b\"]\n");
    });
  };
  h.app.services.state.outside_requested = true;
  run_background_jobs(h.app, h.table, t0);
  h.answer_all(t0);
  EXPECT_EQ(h.app.services.state.outside_accounts, (std::vector<std::string>{"qwen/a", "qwen/b"}));
  ASSERT_EQ(h.app.services.state.pools.size(), 1u);
  EXPECT_EQ(h.app.services.state.pools[0].name, "work");
  EXPECT_EQ(h.app.services.state.pools[0].accounts, (std::vector<std::string>{"qwen/a", "qwen/b"}));
}

// A reset of the session's own account lifts the usage-limit mark and puts
// «continue» on an empty line; a typed line, another account or a failed
// reset leave both as they were.
TEST(ServiceJobs, ALimitResetLiftsTheLimitAndOffersToContinue) {
  struct Case {
    std::string account;
    bool failed;
    std::string typed;
    bool lifted;
    std::string line;
    std::string notice;
  };
  const std::string done = "the limit is reset: 1 window turned over";
  const Case cases[] = {
      {"me", false, "", true, "continue", done + " — «continue» is on the line: Enter sends it"},
      {"me", false, "my own words", true, "my own words", done},
      {"other", false, "", false, "", done},
      {"me", true, "", false, "", "no limit resets are left on this plan"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.app.services.state.usage_refresh = 0;
    h.table.services.limit_reset_job = [&](std::string) {
      return core::ServiceJob<core::JobText>([&c, done]() -> core::JobText {
        if (c.failed) return std::unexpected("no limit resets are left on this plan");
        return done;
      });
    };
    h.app.turn.usage_limit = true;
    h.app.line.input = c.typed;
    h.app.furniture.key_services.reset_asked = c.account;
    run_background_jobs(h.app, h.table, t0);
    h.answer_all(t0);
    EXPECT_EQ(h.app.turn.usage_limit, !c.lifted) << c.account << c.failed << c.typed;
    EXPECT_EQ(h.app.line.input, c.line);
    ASSERT_FALSE(h.app.transcript.pending_rows.empty());
    EXPECT_EQ(h.app.transcript.pending_rows.back(), c.notice);
  }
}

// Through the loop itself, on real errand threads: the account's usage
// arrives while the loop waits for input.
TEST(ServiceJobs, TheSessionLoopRunsTheJobsAndTakesTheirAnswers) {
  App app = app_on("me");
  core::plan_usage_entry(app.services.state.usage, "me").watch = 1;
  auto ui = std::make_shared<UiEvents>();
  auto worker = std::make_shared<core::WorkerCommands>();
  platform::UniqueFd screen{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  SessionLoop loop{app, ui, worker, platform::CancelFlag{}, std::make_shared<core::TurnQueue>(),
                   screen.get()};
  loop.services = std::make_shared<ServiceJobTable>();
  loop.services->ui = ui;
  loop.services->services.accounts_job = [](std::string name) {
    return core::ServiceJob<core::JobReport>([name] {
      return core::JobReport{false, "7d 3% · " + name};
    });
  };
  // The input ends on the errand's own thread once its answer is queued,
  // so the loop takes the answer before the end, however loaded the machine.
  loop.services->spawn = [ui](std::move_only_function<void()> body) {
    return spawn_errand_body([ui, body = std::move(body)]() mutable {
      body();
      ui->send(InputBytes{});
    });
  };
  ASSERT_TRUE(run_session_loop(loop));
  ASSERT_EQ(app.services.state.usage.texts.size(), 1u);
  EXPECT_EQ(app.services.state.usage.texts[0].line, "7d 3% · me");
  EXPECT_FALSE(loop.services->busy);
}

// The worker moved the session onto accounts whose catalogues are stale:
// each is renewed on an errand thread, one at a time per account, never a
// Claude Code account's.
TEST(ServiceJobs, AStaleCatalogTheWorkerReportsIsRenewedOncePerAccount) {
  App app = app_on("me");
  app.services.state.usage_refresh = 0;
  auto ui = std::make_shared<UiEvents>();
  auto worker = std::make_shared<core::WorkerCommands>();
  platform::UniqueFd screen{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  SessionLoop loop{app, ui, worker, platform::CancelFlag{}, std::make_shared<core::TurnQueue>(),
                   screen.get()};
  loop.services = std::make_shared<ServiceJobTable>();
  loop.services->ui = ui;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> asked;
  loop.services->services.catalog_job = [&asked, released](std::string name) {
    asked.push_back(name);
    return core::ServiceJob<core::JobReport>([released] {
      released.wait();
      return core::JobReport{false, ""};
    });
  };
  for (const char* account : {"anthropic", "anthropic", "claude-code/work", "openai"}) {
    auto mapped = ui_event_of(core::UiEvent::notice(core::UiEvent::Kind::RefreshCatalog, account), 0);
    ASSERT_TRUE(mapped.has_value()) << account;
    ui->send(std::move(*mapped));
  }
  ui->send(InputBytes{});
  ASSERT_TRUE(run_session_loop(loop));
  release.set_value();
  EXPECT_EQ(asked, (std::vector<std::string>{"anthropic", "openai"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
