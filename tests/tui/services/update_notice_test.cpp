// What the interface shows of updates: the status line's phases of a running check, the
// notice of a build another process installed with its idle restart, and the errand threads
// the checks run on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

#include "core/settings/record.h"
#include "core/update/release_watch.h"
#include "core/update/site.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/commands/update_command.h"
#include "tools/shell/jobs.h"
#include "tui/commands/session_commands.h"
#include "tui/app/frame.h"
#include "tui/app/keys.h"
#include "tui/main/status.h"
#include "tui/host/errand.h"
#include "tui/services/jobs.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using platform::MonoTime;

const MonoTime t0{std::chrono::seconds(7000)};

App plain_app() {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  return new_app(AppOptions{}, env);
}

TEST(UpdateProgressLine, NamesEachPhaseAndDrawsTheDownloadBar) {
  struct Case {
    std::uint8_t phase;
    std::uint64_t received, expected;
    std::string_view line;
  };
  const Case cases[] = {
      {0, 0, 0, "update: asking example.org for the latest release…"},
      {1, 0, 0, "update: asking example.org for the latest release…"},
      {2, 0, 0, "update: fetching the signed SHA256SUMS…"},
      {3, 1'234'567, 0, "update: downloading 1.2 MB…"},
      {3, 5'000'000, 20'000'000, "update: downloading 5.0/20.0 MB [████░░░░░░░░░░░░] 25%"},
      // More than announced: the bar stops full.
      {3, 30'000'000, 20'000'000, "update: downloading 30.0/20.0 MB [████████████████] 100%"},
      {3, 0, 999, "update: downloading 0.0/0.0 MB [░░░░░░░░░░░░░░░░] 0%"},
      {4, 9, 9, "update: checking the SHA-256 of the download…"},
      {5, 0, 0, "update: installing the new build…"},
      {9, 0, 0, "update: asking example.org for the latest release…"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(update_progress_line("example.org", c.phase, c.received, c.expected), c.line)
        << int(c.phase) << " " << c.received << "/" << c.expected;
}

TEST(UpdateProgressLine, TheFlashFollowsTheCheckWhileItRunsAndIsLeftToExpireAfter) {
  App app = plain_app();
  app.services.state.update_running = true;
  core::update_progress().set(4);
  sweep_timers(app, t0);
  EXPECT_EQ(app.screen.flash, "update: checking the SHA-256 of the download…");
  ASSERT_TRUE(app.screen.flash_until);
  EXPECT_EQ(*app.screen.flash_until, t0 + 4s);
  // A frame a second later shows the next figure.
  ASSERT_TRUE(app_next_wakeup(app, t0));
  EXPECT_LE(*app_next_wakeup(app, t0), t0 + 1s);
  core::update_progress().set(5);
  sweep_timers(app, t0 + 1s);
  EXPECT_EQ(app.screen.flash, "update: installing the new build…");
  app.services.state.update_running = false;
  core::update_progress().set(0);
  sweep_timers(app, t0 + 2s);
  EXPECT_EQ(app.screen.flash, "update: installing the new build…");
  sweep_timers(app, t0 + 5s);
  EXPECT_EQ(app.screen.flash, "");
}

std::shared_ptr<const core::InstalledRelease> release(bool older, bool formats, std::string note) {
  auto r = std::make_shared<core::InstalledRelease>();
  r->version = "1.4.1·abc1235";
  r->running = "1.4.0·abc1234";
  r->note = std::move(note);
  r->older = older;
  r->reads_older_formats = formats;
  r->binary = "/nowhere/vexmoor";
  r->sha256 = std::string(64, 'a');
  return r;
}

TEST(ReleaseNotice, SaysWhatWasInstalledAndHowTheRestartComes) {
  struct Case {
    bool older, formats;
    std::string note;
    std::uint8_t mode;
    std::optional<std::string> text;
    bool deadline;
  };
  const Case cases[] = {
      {false, false, "", 0,
       "↑ vexmoor 1.4.1·abc1235 installed (this session runs 1.4.0·abc1234) — /restart", false},
      {true, true, "fixes the pager", 1,
       "↑ vexmoor 1.4.1·abc1235 installed (older) (this session runs 1.4.0·abc1234) · fixes the "
       "pager · it reads older formats: this session may not open in it — restarts when idle, "
       "or /restart",
       true},
      {false, false, "", 2, std::nullopt, false},
  };
  for (const Case& c : cases) {
    App app = plain_app();
    EXPECT_EQ(show_release_notice(app, release(c.older, c.formats, c.note), c.mode, t0), c.text)
        << int(c.mode);
    ASSERT_TRUE(app.services.state.release) << int(c.mode);
    EXPECT_EQ(app.services.state.restart_deadline, c.deadline ? std::optional(t0 + 3s) : std::nullopt);
    // The command runs this build again: nothing to restart into.
    EXPECT_EQ(show_release_notice(app, nullptr, c.mode, t0 + 1s), std::nullopt);
    EXPECT_FALSE(app.services.state.release);
    EXPECT_FALSE(app.services.state.restart_deadline);
  }
}

TEST(ReleaseNotice, TheModeFollowsTheSettingsAndUpdatesOffSilenceIt) {
  // Without either setting: updates local, the restart asked for.
  ServiceState unset;
  connect_service_settings(unset, core::Settings{});
  EXPECT_EQ(unset.update_mode, 0);
  EXPECT_EQ(unset.restart_mode, 0);
  App app = plain_app();
  app.services.state.update_mode = 0;
  app.services.state.restart_mode = 1;
  EXPECT_EQ(release_notice_mode(app), 1);
  app.services.state.update_mode = 3;
  EXPECT_EQ(release_notice_mode(app), 2);
}

TEST(ReleaseNotice, AnIdleSessionRestartsAtItsDeadlineAndABusyOneGivesItUp) {
  App app = plain_app();
  app.services.state.update_mode = 0;
  (void)handle_event(app, ReleaseFound{release(false, false, "")}, t0);
  // The default mode tells and waits for /restart.
  EXPECT_NE(app.screen.flash.find("— /restart"), std::string::npos) << app.screen.flash;
  EXPECT_FALSE(app.services.state.restart_deadline);

  app.services.state.restart_mode = 1;
  (void)handle_event(app, ReleaseFound{release(false, false, "")}, t0);
  ASSERT_EQ(app.services.state.restart_deadline, t0 + 3s);
  EXPECT_EQ(app_action_kind(app_timer_step(app, t0 + 1s)), AppActionKind::NothingDue);
  EXPECT_EQ(app_action_kind(app_timer_step(app, t0 + 3s)), AppActionKind::Quit);
  EXPECT_TRUE(app.furniture.restart_asked);

  App busy = plain_app();
  busy.services.state.update_mode = 0;
  busy.services.state.restart_mode = 1;
  (void)handle_event(busy, ReleaseFound{release(false, false, "")}, t0);
  busy.turn.run_state = RunState::Working;
  EXPECT_NE(app_action_kind(app_timer_step(busy, t0 + 3s)), AppActionKind::Quit);
  EXPECT_FALSE(busy.furniture.restart_asked);
  EXPECT_FALSE(busy.services.state.restart_deadline);  // given up, not retried
}

TEST(ErrandThreads, ResultsComeInTheOrderTheyFinishWithTheirKindAndLabel) {
  auto ui = std::make_shared<UiEvents>();
  std::promise<void> go;
  std::shared_future<void> slow_may_end = go.get_future().share();
  ASSERT_TRUE(spawn_errand_thread(ui, 12, "slow", [slow_may_end] {
    slow_may_end.wait();
    return ServiceJobDone{0, {}, 0, false, "slow done"};
  }));
  ASSERT_TRUE(spawn_errand_thread(ui, 7, "fast", [] {
    return ServiceJobDone{0, {}, 0, true, "fast done"};
  }));
  auto first = ui->recv_for(30s);
  ASSERT_TRUE(first);
  go.set_value();
  auto second = ui->recv_for(30s);
  ASSERT_TRUE(second);
  const auto& a = std::get<ServiceJobDone>(*first);
  const auto& b = std::get<ServiceJobDone>(*second);
  EXPECT_EQ(std::tuple(a.kind, a.name, a.failed, a.text), std::tuple(7, "fast", true, "fast done"));
  EXPECT_EQ(std::tuple(b.kind, b.name, b.failed, b.text),
            std::tuple(12, "slow", false, "slow done"));
}

TEST(ErrandThreads, AnErrandWhoseInterfaceClosedEndsQuietly) {
  auto ui = std::make_shared<UiEvents>();
  ui->close();
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  ASSERT_TRUE(spawn_errand_thread(ui, 12, "", [ran] {
    ran->set_value();
    return ServiceJobDone{};
  }));
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(ui->try_recv());
}


// An App whose update check is a stub: each check answers the next scripted text, and the
// flags it was started with are kept.
struct OfferHarness {
  App app = plain_app();
  std::shared_ptr<UiEvents> ui = std::make_shared<UiEvents>();
  ServiceJobTable table;
  std::vector<std::move_only_function<void()>> bodies;
  std::vector<std::string> answers;
  std::vector<std::pair<bool, bool>> checks;  // (install, force) of each check started

  OfferHarness() {
    app.services.state.update_mode = 0;
    table.ui = ui;
    table.spawn = [this](std::move_only_function<void()> body) {
      bodies.push_back(std::move(body));
      return std::expected<void, std::string>{};
    };
    table.services.update_job = [this](bool install, bool force) {
      checks.emplace_back(install, force);
      std::string text = answers.empty() ? "" : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return core::ServiceJob<core::JobText>([text] { return core::JobText(text); });
    };
  }
  // Starts what is due, runs it and hands the answers to the App.
  void check(MonoTime now) {
    run_background_jobs(app, table, now);
    for (auto& b : std::exchange(bodies, {})) b();
    while (auto e = ui->try_recv())
      if (auto* done = std::get_if<ServiceJobDone>(&*e))
        (void)take_service_answer(app, table, std::move(*done), now);
  }
  // A check the person asked for that answers `text`.
  void asked_check(std::string text, MonoTime now) {
    answers.push_back(std::move(text));
    app.services.state.update_force = true;
    check(now);
  }
  AppActionKind key(KeyEvent k, MonoTime now) {
    return app_action_kind(dispatch_key_event(app, k, now));
  }
  std::string status() {
    std::string row;
    app.screen.content_width = 160;
    status_line(app, row);
    return row;
  }
};

const std::string kNewer = "1.4.1·abc1235";

TEST(UpdateOffer, EnterOnTheOfferUpdatesAndRestartsIntoWhatWasInstalled) {
  OfferHarness h;
  h.app.services.state.update_mode = 1;
  h.answers.push_back(kNewer + "\t/update installs it, its signature checked");
  h.check(t0);
  const std::string offer =
      "↑ vexmoor " + kNewer + " is out on " + update_site_host() + " · Enter updates and restarts";
  EXPECT_EQ(h.app.services.state.offer_line, offer);
  EXPECT_NE(h.status().find(offer), std::string::npos) << h.status();

  // Enter: the offer goes, and the check it starts installs.
  EXPECT_EQ(h.key(make_key(KeyKind::Enter), t0), AppActionKind::Nothing);
  EXPECT_EQ(h.app.services.state.offer_line, "");
  h.answers.push_back(kNewer + "\t");
  h.check(t0 + 1s);
  ASSERT_EQ(h.checks.size(), 2u);
  EXPECT_EQ(h.checks[1], std::pair(true, false));
  EXPECT_EQ(h.app.services.state.offer_line, "installed " + kNewer + " · Enter restarts now");
  EXPECT_FALSE(h.app.furniture.restart_asked);
  // The background report of that build restarts the idle session.
  auto installed = release(false, false, "");
  EXPECT_EQ(app_action_kind(handle_event(h.app, ReleaseFound{installed}, t0 + 2s)),
            AppActionKind::Quit);
  EXPECT_TRUE(h.app.furniture.restart_asked);

  // Reported first, the build restarts the session as soon as the check says it installed it.
  OfferHarness known;
  (void)handle_event(known.app, ReleaseFound{installed}, t0);
  known.app.services.state.offer_kind = 1;
  known.app.services.state.offer_line = "↑ …";
  EXPECT_EQ(known.key(make_key(KeyKind::Enter), t0), AppActionKind::Nothing);
  known.asked_check(kNewer + "\t", t0);
  EXPECT_TRUE(known.app.furniture.restart_asked);
  EXPECT_TRUE(try_pending_worktree_move(known.app, t0));

  // Installed by /update, not by Enter: nothing restarts until the person says so.
  OfferHarness typed;
  (void)handle_event(typed.app, ReleaseFound{installed}, t0);
  typed.asked_check(kNewer + "\t", t0);
  EXPECT_FALSE(typed.app.furniture.restart_asked);
  EXPECT_EQ(typed.app.services.state.offer_kind, 0);
}

TEST(UpdateOffer, ARefusalForUncommittedChangesOffersToInstallAnyway) {
  OfferHarness h;
  h.asked_check(kNewer + "\tnot installed: the checkout has uncommitted changes", t0);
  EXPECT_EQ(h.app.services.state.offer_line,
            "the checkout has uncommitted changes · Enter installs the release anyway");
  EXPECT_EQ(h.key(char_key('y'), t0), AppActionKind::Nothing);
  h.answers.push_back(kNewer + "\t");
  h.check(t0);
  EXPECT_EQ(h.checks.back(), std::pair(true, true));
  EXPECT_FALSE(h.app.services.state.update_install);  // the next check installs only what it may

  // Any other refusal is told, and the offer stays as it was.
  OfferHarness other;
  other.asked_check(kNewer + "\tnot installed: the disk is full", t0);
  EXPECT_EQ(other.app.services.state.offer_kind, 3);
  EXPECT_EQ(other.app.services.state.offer_line, "");
}

TEST(UpdateOffer, ThePeriodicCheckOffersAReleaseOnce) {
  OfferHarness h;
  h.app.services.state.update_mode = 1;
  h.answers = {kNewer + "\tsigned", kNewer + "\tsigned"};
  h.check(t0);
  ASSERT_EQ(h.app.services.state.offer_kind, 1);
  // Another key closes the offer and is the editor's.
  EXPECT_EQ(h.key(char_key('x'), t0), AppActionKind::Nothing);
  EXPECT_EQ(h.app.line.input, "x");
  EXPECT_EQ(h.app.services.state.offer_line, "");
  h.check(t0 + 601s);
  EXPECT_EQ(h.checks.size(), 2u);
  EXPECT_EQ(h.app.services.state.offer_line, "");  // told once
}

TEST(UpdateOffer, EnterOnTheInstalledOfferWaitsAsksOrSaysWhatWouldBeLost) {
  const std::string installed_offer = "installed " + kNewer + " · Enter restarts now";
  // In a turn: the restart waits for it, then goes.
  OfferHarness turn;
  turn.asked_check(kNewer + "\t", t0);
  ASSERT_EQ(turn.app.services.state.offer_line, installed_offer);
  turn.app.turn.run_state = RunState::Working;
  EXPECT_EQ(turn.key(make_key(KeyKind::Enter), t0), AppActionKind::Nothing);
  EXPECT_EQ(turn.app.services.state.offer_line, "the restart waits for the turn to end");
  EXPECT_NE(turn.status().find("the restart waits for the turn to end"), std::string::npos);
  EXPECT_TRUE(turn.app.furniture.restart_asked);
  turn.app.turn.run_state = RunState::Idle;
  EXPECT_TRUE(try_pending_worktree_move(turn.app, t0));

  // With background jobs: the restart question first.
  OfferHarness jobs;
  jobs.asked_check(kNewer + "\t", t0);
  jobs.app.jobs.table = std::make_shared<tools::JobTable>();
  jobs.app.jobs.table->jobs.emplace_back().id = 1;
  jobs.app.jobs.table->jobs.emplace_back().id = 2;
  EXPECT_EQ(jobs.key(make_key(KeyKind::Enter), t0), AppActionKind::Nothing);
  ASSERT_TRUE(jobs.app.prompts.confirm);
  EXPECT_EQ(jobs.app.prompts.confirm->action, "restart");
  EXPECT_EQ(jobs.app.prompts.confirm->lines.at(0),
            "background jobs running: 2 — kept: handed over to the restarted session");
  EXPECT_FALSE(jobs.app.furniture.restart_asked);

  // Something a restart would lose: the offer line says so, and nothing restarts.
  OfferHarness lost;
  lost.asked_check(kNewer + "\t", t0);
  lost.app.line.pending_attachments.emplace_back();
  EXPECT_EQ(lost.key(make_key(KeyKind::Enter), t0), AppActionKind::Nothing);
  EXPECT_EQ(lost.app.services.state.offer_line,
            "the input holds attachments a restart would drop: send or detach them first");
  EXPECT_FALSE(lost.app.furniture.restart_asked);

  // Idle and nothing running: Enter restarts now.
  OfferHarness idle;
  idle.asked_check(kNewer + "\t", t0);
  EXPECT_EQ(idle.key(make_key(KeyKind::Enter), t0), AppActionKind::Quit);
  EXPECT_TRUE(idle.app.furniture.restart_asked);

  // With words typed, y is the input's and the offer goes.
  OfferHarness typing;
  typing.asked_check(kNewer + "\t", t0);
  typing.app.line.input = "wh";
  typing.app.line.cursor = 2;
  EXPECT_EQ(typing.key(char_key('y'), t0), AppActionKind::Nothing);
  EXPECT_EQ(typing.app.line.input, "why");
  EXPECT_EQ(typing.app.services.state.offer_line, "");
  EXPECT_FALSE(typing.app.furniture.restart_asked);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
