// Commands with their words, end to end: /pov and /interview start framed turns (the
// interview with ultra's ending, as the session runs in ultra mode), and /git, /context,
// /peers and /send with peers off, /todo's and /workflow's words, and the todo window's run
// key answer with what they do. The real program in tmux against the scripted provider on
// 127.0.0.1, in a temporary project and home.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::gone;
using test::have_tmux;
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

constexpr const char* kNotBuilt = "not available in this build yet";

bool has(const std::string& body, const std::string& part) {
  return body.find(part) != std::string::npos;
}

TEST(InteractiveCommandWords, PovAndInterviewSendTheirFrames) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply(
      {{test::ultra_done("You want the login bug fixed. Proceed?"), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Nothing is left to decide."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("The cache is settled."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/pov");
  ASSERT_TRUE(t.wait_for_text("how the model understood the prompt, then proceed or not"))
      << t.screen();
  type_line(t, "/pov fix the login bug");
  ASSERT_TRUE(t.wait_for_text("You want the login bug fixed. Proceed?")) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string pov = server.requests()[0].body;
  EXPECT_TRUE(has(pov, "[vexmoor pov]")) << pov;
  EXPECT_TRUE(has(pov, "the prompt to restate.]")) << pov;
  EXPECT_TRUE(has(pov, "fix the login bug")) << pov;

  // No topic: the plan at hand, and ultra's ending asks for the cycle's goal line.
  type_line(t, "/interview");
  ASSERT_TRUE(t.wait_for_text("Nothing is left to decide.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("◇ ultra · done")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);
  const std::string bare = server.requests()[1].body;
  EXPECT_TRUE(has(bare, "[vexmoor interview]")) << bare;
  EXPECT_TRUE(has(bare, "Interview me about the plan in this conversation.")) << bare;
  EXPECT_TRUE(has(bare, "Ultra mode is on: when nothing is left to decide")) << bare;
  EXPECT_TRUE(has(bare, "the topic.]")) << bare;

  type_line(t, "/interview the cache layer");
  ASSERT_TRUE(t.wait_for_text("The cache is settled.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 3u);
  const std::string topic = server.requests()[2].body;
  EXPECT_TRUE(has(topic, "the cache layer")) << topic;
  // The bare interview's frame stays in the history once; the topic brings none of its own.
  size_t plan_frames = 0;
  for (size_t at = 0; (at = topic.find("Interview me about the plan", at)) != std::string::npos; ++at)
    ++plan_frames;
  EXPECT_EQ(plan_frames, 1u) << topic;
  EXPECT_FALSE(has(t.screen(), kNotBuilt)) << t.screen();
  quit(t);
}

TEST(InteractiveCommandWords, WordsOfGitContextPeersTodoAndWorkflowAnswer) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\npeers = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {"/git log", "the repository: ↑↓, Enter — a file's diff or a commit"},
      {"/context fold", "/context window N|auto"},
      {"/context compact 80%", "once the context is 80% full"},
      {"/peers", "this session is not registered yet · off: letters are held"},
      {"/peers let", "`/peers on` writes the key, and the next session has them"},
      {"/send api hello there", "peers are off in this session: `/peers on`, then a new session"},
      {"/send api", "`/send NAME TEXT` — `/peers` names who runs"},
      {"/todo status", "no workflow has run in this session"},
      {"/todo template nope", "there is no template `nope`"},
      {"/workflow model", "answers an open wizard's `m`"},
  };
  for (const Case& c : cases) {
    type_line(t, c.line);
    EXPECT_TRUE(t.wait_for_text(c.shown)) << c.line << "\n" << t.screen();
  }
  type_line(t, "/todo list");
  ASSERT_TRUE(t.wait_for_text("workflow · saved and templates")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "workflow · saved and templates")) << t.screen();

  // The run key hands the open steps to the workflow wizard; the keys typed after it
  // reach the wizard, not the input line.
  type_line(t, "/todo add write the parser");
  ASSERT_TRUE(t.wait_for_text("todo: 0/1 done")) << t.screen();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("todo · 0/1")) << t.screen();
  t.send_keys("-l 'rzq'");
  ASSERT_TRUE(t.wait_for_text("Enter run")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "zq")) << t.screen();
  EXPECT_FALSE(has(t.screen(), kNotBuilt)) << t.screen();
  EXPECT_TRUE(server.requests().empty());
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "Enter run")) << t.screen();
  quit(t);
}

// The `/` menu's row of `/update` names the update site in force, as `/update` itself does.
TEST(InteractiveCommandWords, TheUpdateRowNamesTheSiteInForce) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto",
            "NO_COLOR=1 VEXMOOR_SITE=http://127.0.0.1:9/");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l '/updat'");
  ASSERT_TRUE(t.wait_for_text("ask 127.0.0.1 for a newer build now")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "vexmoor.dev")) << t.screen();
  t.send_keys("C-u");
  quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
