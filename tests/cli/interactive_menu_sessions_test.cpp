// The `/` menu's sessions mode end to end: the real program in tmux against
// the scripted provider on 127.0.0.1, in a temporary git project with a
// temporary home. "/resume" lists the project's other sessions; the typed
// words narrow them; Tab writes the id, Enter resumes; Ctrl+F pins and
// Ctrl+X twice deletes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/screen_place.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// One conversation with an answer, then a fresh one: the first is the other
// session of the project. Gives the first one's log.
std::filesystem::path first_then_new(TmuxRun& t) {
  EXPECT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "remember the parser");
  EXPECT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  const auto logs = test::session_log_files(t);
  EXPECT_EQ(logs.size(), 1u);
  type_line(t, "/new");
  EXPECT_TRUE(t.wait_for_text("the conversation has been started afresh: session")) << t.screen();
  return logs.empty() ? std::filesystem::path() : logs.front();
}

TEST(InteractiveMenuSessions, ResumeListsFiltersCompletesAndResumes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"First answer.", "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Back again.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::filesystem::path log = first_then_new(t);
  ASSERT_FALSE(log.empty());
  const std::string id = log.stem().string();

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› " + id + " remember the parser")) << t.screen();
  // Every typed word must stand in one of the session's texts.
  t.send_keys("-l 'PARSER nothing'");
  ASSERT_TRUE(t.wait_for([&] {
    return t.screen().find("› " + id) == std::string::npos;
  })) << t.screen();
  for (int i = 0; i < 8; ++i) t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for_text("› " + id + " remember the parser")) << t.screen();

  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("› /resume " + id)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("session " + id + ": 2 messages in the history")) << t.screen();
  type_line(t, "and now");
  ASSERT_TRUE(t.wait_for_text("Back again.")) << t.screen();
  // The resumed conversation goes on with the first one's words.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].body.find("remember the parser"), std::string::npos);
}

TEST(InteractiveMenuSessions, BareResumeOpensTheListToPinAndDelete) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"First answer.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::filesystem::path log = first_then_new(t);
  ASSERT_FALSE(log.empty());
  const std::string id = log.stem().string();

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› /resume")) << t.screen();
  t.send_keys("C-f");
  ASSERT_TRUE(t.wait_for_text("pinned")) << t.screen();
  EXPECT_NE(test::read_file(log.parent_path() / "marks").find(id), std::string::npos);

  // Ctrl+X asks; any other key cancels and keeps the log.
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(test::gone(t, "[ cancel ]")) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(log));
  // The arming key again deletes.
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]")) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("there are no other sessions in this directory yet")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
