// The interactive host end to end, in tmux against the scripted provider:
// a session switched in place (/resume) shows its earlier conversation as
// rows and brings back its todo list and the model it was held with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// The ids of the session logs under the data directory ("{id}.jsonl").
std::vector<std::string> log_ids(const TmuxRun& t) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir(), ec))
    if (e.path().extension() == ".jsonl") ids.push_back(e.path().stem().string());
  return ids;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(InteractiveHostFinal, ResumeShowsTheEarlierConversationAndItsTodoList) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"items":[{"text":"parse the input","state":"doing"}]})", "todo", "call_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  // The open step would carry the work on by itself: this test is about the resume.
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\ntodo_continue = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "remember the first");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  const std::vector<std::string> first = log_ids(t);
  ASSERT_EQ(first.size(), 1u);

  type_line(t, "/new");
  // The open todo step is named first; Enter starts afresh.
  ASSERT_TRUE(t.wait_for_text("steps of the todo list open: 1")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh: session")) << t.screen();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("the list is empty: Ctrl+N")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "the list is empty: Ctrl+N")) << t.screen();

  type_line(t, "/resume " + first[0]);
  ASSERT_TRUE(t.wait_for_text("session " + first[0] + ": 4 messages in the history")) << t.screen();
  // The person's message and the answer come back as rows under the
  // summary, beside the ones the first conversation wrote.
  ASSERT_TRUE(t.wait_for([&] { return count_of(t.screen(), "First answer.") == 2; })) << t.screen();
  const std::string screen = t.screen();
  EXPECT_EQ(count_of(screen, "remember the first"), 2u) << screen;
  EXPECT_LT(screen.find("/resume " + first[0]), screen.rfind("First answer.")) << screen;

  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("\u250c todo \u00b7 0/1")) << t.screen();
}

// The conversation goes on with the model it was held with, whatever model
// the session switched from had.
TEST(InteractiveHostFinal, ResumeBringsBackTheModelOfTheConversation) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("claude-x@anthropic · ready")) << t.screen();
  type_line(t, "remember the first");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  const std::vector<std::string> first = log_ids(t);
  ASSERT_EQ(first.size(), 1u);

  type_line(t, "/new");
  // What the conversation leaves behind may be named first; Enter starts afresh.
  const auto afresh = [&] {
    return t.screen().find("the conversation has been started afresh: session") !=
           std::string::npos;
  };
  ASSERT_TRUE(t.wait_for([&] {
    return afresh() || t.screen().find("what this conversation leaves behind") != std::string::npos;
  })) << t.screen();
  if (!afresh()) t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(afresh)) << t.screen();
  type_line(t, "/model claude-y@anthropic");
  ASSERT_TRUE(t.wait_for_text("claude-y@anthropic · ready")) << t.screen();

  type_line(t, "/resume " + first[0]);
  ASSERT_TRUE(t.wait_for_text("session " + first[0] + ": 2 messages in the history")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("the model is now claude-x@anthropic")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("claude-x@anthropic · ready")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
