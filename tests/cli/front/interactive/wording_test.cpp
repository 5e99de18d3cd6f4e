// Words a person meets every day in the interactive session, end to end: the key table on
// F3, an interrupted ultra turn, and the sidebar of a continued session. The real program in
// tmux against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;
using test::type_line;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// F1 says where F3 opens: on the models.
TEST(InteractiveWording, TheKeyTableSaysF3OpensOnTheModels) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("the models and accounts window on its Models")) << t.screen();
  EXPECT_FALSE(contains(t.screen(), "on its Roles")) << t.screen();
  test::press_escape(t);
  test::quit(t);
}

// The person's own stop of an ultra turn is told as an interruption, in their language.
TEST(InteractiveWording, AnInterruptedUltraTurnSaysSo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string settings;
    std::string interrupted;
    std::string ultra;
  };
  const Case cases[] = {
      {"sidebar = \"off\"\n", "⨯ interrupted", "◇ ultra · the turn was interrupted"},
      {"sidebar = \"off\"\nlanguage = \"ru\"\n", "⨯ прервано", "◇ ultra · ход был прерван"},
  };
  for (const Case& c : cases) {
    test::ScriptedHttpServer server;
    test::ScriptedAnswer slow =
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Late."), "", ""}}));
    slow.first_byte_delay = 20s;
    server.push(std::move(slow));
    test::TmuxOptions options;
    options.settings = c.settings;
    TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1", options);
    ASSERT_TRUE(t.wait_for([&] {
      return t.modes() == "111" && contains(t.screen(), "a coding agent for the terminal");
    })) << t.screen();
    type_line(t, "make the reader cache its pages");
    ASSERT_TRUE(t.wait_for([&] { return !server.requests().empty(); })) << t.screen();
    t.send_keys("C-c");
    ASSERT_TRUE(t.wait_for_text(c.interrupted)) << t.screen();
    ASSERT_TRUE(t.wait_for_text(c.ultra)) << t.screen();
    EXPECT_FALSE(contains(t.screen(), "did not end well")) << t.screen();
    test::quit(t);
  }
}

// A continued session is named by its first request until it has a title: it is no new one.
TEST(InteractiveWording, TheSidebarOfAContinuedSessionNamesIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Checked it."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "check the parser");
  ASSERT_TRUE(t.wait_for_text("Checked it.")) << t.screen();
  test::quit(t);
  const std::string env = test::home_env_words(t.home()) + " NO_COLOR=1";
  test::TmuxOptions options;
  options.directory = t.project();
  options.settings = "sidebar = \"auto\"\n";
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo", env, options);
  ASSERT_TRUE(again.wait_for_text("Checked it.")) << again.screen();
  ASSERT_TRUE(again.wait_for_text("vexmoor")) << again.screen();
  EXPECT_FALSE(contains(again.screen(), "new session")) << again.screen();
  test::quit(again);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
