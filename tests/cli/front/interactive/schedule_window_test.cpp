// Schedules in the interactive session, end to end: a reminder shown when its
// alarm comes, a schedule the model set firing as a turn with the harness's
// frame, a paced loop following its WAKE line, the schedule window's keys,
// the notice of a run that ends while the person is away, and what a
// continued session keeps armed. The real program in tmux against
// the scripted provider on 127.0.0.1, in a temporary project and home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::gone;
using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

void answer(test::ScriptedHttpServer& server, const std::string& text) {
  server.push(test::event_stream_answer(test::anthropic_reply({{text, "", ""}})));
}

TmuxOptions schedules_on() {
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nschedules = \"on\"\n";
  return options;
}

TEST(InteractiveScheduleWindow, ARemindersAlarmAndTheModelsScheduleFiringAsATurn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"when":"in 2s","prompt":"look at the build"})", "remind", "toolu_1"}})));
  answer(server, test::ultra_done("Scheduled."));
  answer(server, "The build is green.");
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", schedules_on());
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  // A reminder comes by the alarm, without a turn.
  const auto set_at = std::chrono::steady_clock::now();
  type_line(t, "/remind in 2s stretch your legs");
  ASSERT_TRUE(t.wait_for_text("◷ s-1 reminder: stretch your legs")) << t.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - set_at, 10s);
  EXPECT_EQ(server.requests().size(), 0u);

  // The model's schedule becomes a turn nobody typed, framed by the harness.
  type_line(t, "check the build in a moment");
  ASSERT_TRUE(t.wait_for_text("Scheduled.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("↻ s-2 · run 1 · in 2s")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("The build is green.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(3));
  const std::string fired = server.requests()[2].body;
  EXPECT_NE(fired.find("[vexmoor schedule s-2 "), std::string::npos) << fired;
  EXPECT_NE(fired.find("look at the build"), std::string::npos) << fired;
  EXPECT_NE(fired.find("saved by the model with cron_create"), std::string::npos) << fired;
  EXPECT_NE(fired.find("nobody typed it now"), std::string::npos) << fired;
  EXPECT_EQ(server.requests().size(), 3u);
}

// A scheduled run ends at its step ceiling: with two steps allowed the model is not asked a
// third time, the third step's tool never runs, and the schedule is paused with the reason.
TEST(InteractiveScheduleWindow, AScheduledRunStopsAtItsStepCeiling) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const char* steps[] = {"touch one", "sleep 5; touch two", "touch three", "touch four"};
  for (int i = 0; i < 4; ++i)
    server.push(test::event_stream_answer(test::anthropic_calls(
        {{std::string(R"({"command":")") + steps[i] + R"("})", "bash",
          "toolu_" + std::to_string(i + 1)}})));
  answer(server, "All four done.");
  TmuxOptions options = schedules_on();
  options.settings += "schedule_run_steps = 2\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/schedule every 1h make the four files");
  ASSERT_TRUE(t.wait_for_text("s-1 every 1h")) << t.screen();
  type_line(t, "/schedule run s-1");
  ASSERT_TRUE(t.wait_for_text("↻ s-1 · run 1")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("s-1 paused: a run is 2 steps at most")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(t.project() / "one"));
  EXPECT_FALSE(std::filesystem::exists(t.project() / "three"));
  EXPECT_EQ(t.screen().find("All four done."), std::string::npos) << t.screen();
}

TEST(InteractiveScheduleWindow, APacedLoopAndTheWindowKeys) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "Looked once.\n\nWAKE: 45s — tests still running");
  answer(server, "Looked again.\nWAKE: stop — done");
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", schedules_on());
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/remind in 1h stretch");
  type_line(t, "/schedule every 1h check the logs");
  ASSERT_TRUE(t.wait_for_text("s-2 every 1h")) << t.screen();

  // A paced loop runs at once and asks for its next wake.
  type_line(t, "/loop check the tests");
  ASSERT_TRUE(t.wait_for_text("↻ s-3 asked for 45s: loops wake between 1m and 1h, so 1m"))
      << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_NE(server.requests()[0].body.find("This is a self-paced loop."), std::string::npos);

  type_line(t, "/schedule");
  ASSERT_TRUE(t.wait_for_text("schedule")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] {
    return std::regex_search(t.screen(), std::regex("s-3 check the tests .* loop in (1m|[0-9]+s) "));
  })) << t.screen();
  EXPECT_NE(t.screen().find("3 kept"), std::string::npos) << t.screen();
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for_text("s-3 paused")) << t.screen();
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for_text("↻ s-3 · run 2 · loop · run by you")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("↻ s-3 done: the model said stop — done")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  const std::string by_you = server.requests()[1].body;
  // Run by the person: no due time, and the short WAKE instruction.
  EXPECT_NE(by_you.find("run 2, ran "), std::string::npos) << by_you;
  EXPECT_NE(by_you.find("End with `WAKE:"), std::string::npos) << by_you;
  t.send_keys("d");
  ASSERT_TRUE(t.wait_for_text("d again deletes this schedule")) << t.screen();
  t.send_keys("d");
  ASSERT_TRUE(t.wait_for_text("s-3 deleted")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "Space pause/resume")) << t.screen();

  type_line(t, "/schedule rm s-9");
  EXPECT_TRUE(t.wait_for_text("↻ there is no schedule s-9")) << t.screen();
  EXPECT_EQ(server.requests().size(), 2u);
}

// A time said as "in 1h" counts down in the window as one relative time; a clock time keeps
// its words beside the countdown; `r` on a reminder shows it and records its run as shown.
TEST(InteractiveScheduleWindow, ARelativeTimeShowsOnlyItsCountdown) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1",
            schedules_on());
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/remind in 1h stretch");
  type_line(t, "/schedule every 2h check the logs");
  ASSERT_TRUE(t.wait_for_text("s-2 every 2h")) << t.screen();
  type_line(t, "/schedule");
  ASSERT_TRUE(t.wait_for_text("2 kept")) << t.screen();
  const std::string window = t.screen();
  EXPECT_TRUE(std::regex_search(window, std::regex("s-1 remind stretch .* in (1h|59m) +│")))
      << window;
  EXPECT_EQ(window.find("in 1h in"), std::string::npos) << window;
  EXPECT_TRUE(std::regex_search(window, std::regex("every 2h in (2h|1h59m) +│"))) << window;
  // A reminder run by hand is over once shown: its run is not left waiting.
  t.send_keys("Down");
  t.send_keys("r");
  ASSERT_TRUE(t.wait_for_text("remind · in 1h · 1 run · last √")) << t.screen();
  EXPECT_EQ(t.screen().find("last ⋯"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  EXPECT_EQ(server.requests().size(), 0u);
}

// A one-time schedule whose run outlasts schedule_run_minutes is stopped, and
// says why as a repeating one does: in the transcript, the window and its
// history row.
TEST(InteractiveScheduleWindow, AOneTimeRunStoppedAtItsCeilingSaysWhy) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 300"})", "bash", "toolu_1"}})));
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nschedules = \"on\"\nschedule_run_minutes = 1\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/schedule in 2s run the long check");
  ASSERT_TRUE(t.wait_for_text("↻ s-1 · run 1")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("↻ s-1 stopped: a run is 1 minutes at most", 150s)) << t.screen();
  type_line(t, "/schedule");
  ASSERT_TRUE(t.wait_for_text("1 kept")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("last ! a run is 1 minutes at most")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("schedule · s-1")) << t.screen();
  EXPECT_TRUE(std::regex_search(t.screen(), std::regex(" ! a run is 1 minutes at most")))
      << t.screen();
  EXPECT_EQ(server.requests().size(), 1u);
}

// A scheduled run that ends while the keys are left alone is a desktop notice
// in the form the terminal understands (WezTerm's, wrapped for tmux) and puts
// "● " before the title until the next key; schedule_notify = "bell" only
// rings the bell.
TEST(InteractiveScheduleWindow, ARunEndingWhileThePersonIsAwayNotifies) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string setting;
    bool desktop;
  };
  const Case cases[] = {{"", true}, {"schedule_notify = \"bell\"\n", false}};
  for (const Case& c : cases) {
    test::ScriptedHttpServer server;
    answer(server, "The build is green.");
    TmuxOptions options = schedules_on();
    options.settings += c.setting;
    TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1 TERM_PROGRAM=WezTerm",
              options);
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    type_line(t, "/schedule in 11s look at the build");
    ASSERT_TRUE(t.wait_for_text("The build is green.", 40s)) << t.screen();
    const auto title = [&] { return t.format("#{pane_title}"); };
    ASSERT_TRUE(t.wait_for([&] { return title().starts_with("● "); })) << title();
    const std::string log = t.log();
    const std::size_t notice = log.find("\x1bPtmux;\x1b\x1b]9;vexmoor: s-1 ");
    EXPECT_EQ(notice != std::string::npos, c.desktop) << c.setting;
    if (!c.desktop) {
      EXPECT_EQ(log.find("]9;"), std::string::npos);
      EXPECT_NE(log.find('\x07'), std::string::npos) << "the bell rings";
    }
    // The person is back: the mark goes.
    t.send_keys("-l x");
    EXPECT_TRUE(t.wait_for([&] { return !title().starts_with("● "); })) << title();
  }
}

// A session that a scheduled run started is titled by the run's prompt, not
// by the frame around it: in the window's title, the sidebar and /resume.
TEST(InteractiveScheduleWindow, ASessionAScheduleStartedIsTitledByItsPrompt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "The build is green.");
  TmuxOptions options = schedules_on();
  options.settings = "sidebar = \"on\"\nschedules = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/schedule in 2s look at the build");
  ASSERT_TRUE(t.wait_for_text("The build is green.", 40s)) << t.screen();
  const auto title = [&] { return t.format("#{pane_title}"); };
  EXPECT_TRUE(t.wait_for([&] { return title().find("look at the build") != std::string::npos; }))
      << title();
  EXPECT_EQ(t.screen().find("[vexmoor schedule"), std::string::npos) << t.screen();
  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh")) << t.screen();
  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("look at the build")) << t.screen();
  EXPECT_EQ(t.screen().find("[vexmoor schedule"), std::string::npos) << t.screen();
}

TEST(InteractiveScheduleWindow, AContinuedSessionPausesRecurringSchedulesAndKeepsReminders) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun first(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", schedules_on());
  ASSERT_TRUE(first.wait_for_text("· ready")) << first.screen();
  type_line(first, "/schedule every 1h check the logs");
  ASSERT_TRUE(first.wait_for_text("s-1 every 1h")) << first.screen();
  type_line(first, "/remind in 1h drink water");
  ASSERT_TRUE(first.wait_for_text("s-2 in 1h")) << first.screen();
  for (int i = 0; i < 4 && !first.ended(); ++i) {
    first.send_keys("C-d");
    (void)first.wait_for([&] { return first.ended(); }, 2s);
  }
  ASSERT_TRUE(first.wait_for([&] { return first.ended(); })) << first.screen();

  const auto& h = first.home();
  const std::string env = "NO_COLOR=1 HOME=" + test::shell_quoted(h.home().string()) +
                          " XDG_CONFIG_HOME=" + test::shell_quoted((h.root() / "config").string()) +
                          " XDG_DATA_HOME=" + test::shell_quoted((h.root() / "data").string()) +
                          " XDG_STATE_HOME=" + test::shell_quoted((h.root() / "state").string());
  TmuxOptions options = schedules_on();
  options.directory = first.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission auto", env, options);
  ASSERT_TRUE(again.wait_for_text("· ready")) << again.screen();
  type_line(again, "/schedule");
  ASSERT_TRUE(again.wait_for_text("2 kept")) << again.screen();
  ASSERT_TRUE(again.wait_for([&] {
    return std::regex_search(again.screen(), std::regex("s-2 remind drink water .*in 59m"));
  })) << again.screen();
  EXPECT_TRUE(std::regex_search(again.screen(), std::regex("s-1 check the logs +paused")))
      << again.screen();
  // The paused one's reason is in its detail line.
  again.send_keys("Down");
  ASSERT_TRUE(again.wait_for_text("paused: the session was resumed")) << again.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
