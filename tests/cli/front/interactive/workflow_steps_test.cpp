// A workflow's steps as the interactive session shows them, end to end: an ask step's
// question in the question dialog (answered, it feeds the next step; dismissed with Esc,
// the run stops without a report), and a step's subagent in the subagent list, where
// `/agents N` opens it while it works. The real program in tmux against the scripted
// provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;
using test::type_line;

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

test::ScriptedAnswer says(const std::string& text) {
  return test::event_stream_answer(test::anthropic_reply({{text, "", ""}}));
}

size_t child_requests(const test::ScriptedHttpServer& server) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += contains(r.body, kChild) ? 1 : 0;
  return n;
}

TEST(InteractiveWorkflowSteps, AnAskStepAsksInTheQuestionDialogAndEscStopsTheRun) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) return says("shipped.");
    return says("Noted.");
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "ship.md",
                   "---\nname: ship\n---\n## q\nkind: ask\n\nShip it today?\n"
                   "- Yes \xE2\x80\x94 right now\n- No \xE2\x80\x94 wait for the review\n\n"
                   "## a\nafter: q\nShip with answer {{q}}.\n");

  type_line(t, "/workflow ship");
  ASSERT_TRUE(t.wait_for_text("Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Ship it today?")) << t.screen();
  EXPECT_TRUE(contains(t.screen(), "wait for the review")) << t.screen();
  t.send_keys("Enter");  // the first option
  ASSERT_TRUE(t.wait_for_text("ship: done in", 60s)) << t.screen();
  ASSERT_EQ(child_requests(server), 1u);
  std::string child;
  for (const auto& r : server.requests())
    if (contains(r.body, kChild)) child = r.body;
  EXPECT_TRUE(contains(child, "Ship with answer Yes.")) << child;
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  // Again, and Esc: the run stops, the step after it never starts, and no report comes.
  type_line(t, "/workflow ship");
  ASSERT_TRUE(t.wait_for_text("Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("ship runs as wf2")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    return contains(screen, "Ship it today?") && contains(screen, "wait for the review");
  })) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("ship: stopped in", 30s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_TRUE(contains(screen, "a \xC2\xB7 agent \xC2\xB7 skipped")) << screen;
  EXPECT_FALSE(contains(screen, "the result (stopped)")) << screen;
  EXPECT_EQ(child_requests(server), 1u);
}

// A step's subagent is listed like any other: `/agents 1` opens it with its type, the
// step's title and the key line while it works.
TEST(InteractiveWorkflowSteps, AStepsSubagentIsInTheSubagentList) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> released{false};
  test::ScriptedHttpServer server;
  std::atomic<int> asked{0};
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (contains(r.body, "Look around.")) {
      ++asked;
      const auto end = std::chrono::steady_clock::now() + 60s;
      while (!released.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
      return says("explored.");
    }
    return says("Noted.");
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "look.md",
                   "---\nname: look\n---\n## scan\nagent: explore\nLook around.\n");
  type_line(t, "/workflow look");
  ASSERT_TRUE(t.wait_for_text("Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return asked.load() == 1; }, 60s)) << t.screen();
  type_line(t, "/agents 1");
  ASSERT_TRUE(t.wait_for_text("subagent 1 \xC2\xB7 explore \xC2\xB7 look \xC2\xB7 scan"))
      << t.screen();
  EXPECT_TRUE(contains(t.screen(), "Delete stops it")) << t.screen();
  released = true;
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("look: done in", 60s)) << t.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
