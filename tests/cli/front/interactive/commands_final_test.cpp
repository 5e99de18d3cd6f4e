// Slash commands and window keys, end to end: the todo window's keys, /loop
// and /schedule with the schedules on (the list kept in the session's log),
// and a side answer taken with Tab that looks like a command but goes to the
// model as a message. The real program in tmux against the scripted
// provider on 127.0.0.1, in a temporary project and home.
#include <gtest/gtest.h>

#include <chrono>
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
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

bool log_shows(const TmuxRun& t, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (t.session_logs().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(InteractiveCommandsFinal, TodoWindowKeysAndLoopsWithTheSchedulesOn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nschedules = \"on\"\n";
  // The loop's first run.
  server.push(test::event_stream_answer(test::anthropic_reply({{"Build checked.", "", ""}})));
  // The list's open steps start one turn nobody typed after the loop's run; the
  // worker writes the schedules' changes once that turn is over.
  server.push(test::event_stream_answer(test::anthropic_reply({{"Steps noted.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/todo add write the parser");
  type_line(t, "/todo add test the parser");
  ASSERT_TRUE(t.wait_for_text("todo: 0/2 done")) << t.screen();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("todo · 0/2")) << t.screen();
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for_text("todo · 1/2")) << t.screen();
  // Ctrl+X asks; Tab moves to "remove"; Enter removes the selected step.
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("▸ keep")) << t.screen();
  t.send_keys("Tab");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("todo · 0/1")) << t.screen();
  EXPECT_TRUE(gone(t, "● #1 write the parser")) << t.screen();
  t.send_keys("C-n");
  t.send_keys("-l 'ship it'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("○ #3 ship it")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "todo · 0/2")) << t.screen();

  type_line(t, "/loop 10m check the build");
  ASSERT_TRUE(t.wait_for_text("↻ s-1 every 10m · check the build · first run now")) << t.screen();
  EXPECT_TRUE(log_shows(t, "check the build")) << t.session_logs();
  ASSERT_TRUE(t.wait_for_text("Build checked.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Steps noted.")) << t.screen();
  type_line(t, "/loop 18:00 x");
  EXPECT_TRUE(t.wait_for_text("a time of day is `/schedule`")) << t.screen();
  type_line(t, "/schedule");
  ASSERT_TRUE(t.wait_for_text("s-1 check the build")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "Space pause/resume")) << t.screen();
  type_line(t, "/loop stop");
  EXPECT_TRUE(t.wait_for_text("↻ paused s-1: /schedule resume ID goes on")) << t.screen();
  EXPECT_TRUE(log_shows(t, "stopped by /loop stop")) << t.session_logs();
  type_line(t, "/schedule resume s-1");
  EXPECT_TRUE(t.wait_for_text("↻ s-1 armed")) << t.screen();
  type_line(t, "/schedule rm s-1");
  EXPECT_TRUE(t.wait_for_text("s-1 deleted")) << t.screen();
  quit(t);
}

// The person's edits of the list between turns, by command and in the window, are in the
// session's log at once: a continued session has the list as the person left it.
TEST(InteractiveCommandsFinal, ATodoListEditedBetweenTurnsIsThereAfterAContinue) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  type_line(t, "/todo add write the parser");
  ASSERT_TRUE(t.wait_for_text("todo: 0/1 done")) << t.screen();
  EXPECT_TRUE(log_shows(t, R"("text":"write the parser","state":"todo")")) << t.session_logs();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("todo · 0/1")) << t.screen();
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for_text("todo · 1/1")) << t.screen();
  EXPECT_TRUE(log_shows(t, R"("text":"write the parser","state":"done")")) << t.session_logs();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "todo · 1/1")) << t.screen();
  quit(t);

  TmuxOptions options;
  options.directory = t.project();
  TmuxRun again(server.url("/v1/messages"), "--permission yolo -c",
                test::home_env_words(t.home()) + " NO_COLOR=1", options);
  ASSERT_TRUE(again.wait_for_text("· ready")) << again.screen();
  type_line(again, "/todo");
  ASSERT_TRUE(again.wait_for_text("todo · 1/1")) << again.screen();
  EXPECT_TRUE(again.wait_for_text("write the parser")) << again.screen();
  again.send_keys("Escape");
  ASSERT_TRUE(gone(again, "todo · 1/1")) << again.screen();
  quit(again);
}

TEST(InteractiveCommandsFinal, ASideAnswerTakenWithTabGoesAsAMessage) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{"/todo add from the side", "", ""}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/btw what should I type?");
  ASSERT_TRUE(t.wait_for_text("/todo add from the side")) << t.screen();
  t.send_keys("Tab");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].body.find("/todo add from the side"), std::string::npos);
  EXPECT_EQ(t.screen().find("todo: 0/1 done"), std::string::npos) << t.screen();
  quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
