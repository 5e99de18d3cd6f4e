// The turns nobody typed, end to end: a background job's end starts one turn
// that tells the model, and no other; open steps of the todo list carry the
// work on once for each state of the list, and after eight such turns in a
// row the session says once that nothing more starts by itself; after `/new`
// nothing of the conversation left starts one. The real
// program in tmux against the scripted provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/term_replay.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::quit;
using test::TmuxRun;
using test::type_line;

// Counts the requests that arrive, and that none more arrives for a while.
bool no_more_requests(const test::ScriptedHttpServer& server, std::size_t n,
                      std::chrono::milliseconds quiet) {
  return !server.wait_for_requests(n + 1, quiet) && server.requests().size() == n;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(InteractiveAutoTurns, AnEndedJobStartsOneTurnThatTellsTheModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 1"})", "job_start", "toolu_1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Started."), "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Saw it end.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "start the job");
  ASSERT_TRUE(t.wait_for_text("Started.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("job 1 (sleep 1) ended — the model is told")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Saw it end.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(3, 15s));
  EXPECT_NE(server.requests()[2].body.find("job 1 (sleep 1)"), std::string::npos)
      << server.requests()[2].body;
  EXPECT_TRUE(no_more_requests(server, 3, 3s)) << "one turn for one job's end";
  EXPECT_EQ(count_of(t.screen(), "ended — the model is told"), 1u) << t.screen();
  quit(t);
}

// `/new`, "s" with a job running and a step open: the job stops, and neither
// its end nor the dropped step reaches the new conversation, by a turn of
// its own or with the person's first words there.
TEST(InteractiveAutoTurns, NothingOfTheConversationLeftStartsATurnAfterNew) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    const bool fresh = r.body.find("first words") != std::string::npos;
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done(fresh ? "Fresh." : "Hello."), "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  const std::string pid = t.program_pid();
  type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
  type_line(t, "/todo add alpha step");
  ASSERT_TRUE(t.wait_for_text("todo 0/1")) << t.screen();
  type_line(t, "!sleep 300");
  test::SleepJob job;
  ASSERT_TRUE(t.wait_for([&] { return !(job = test::find_sleep(pid)).pid.empty(); })) << t.screen();
  t.send_keys("C-b");
  ASSERT_TRUE(t.wait_for_text("in the background as job 1")) << t.screen();
  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("steps of the todo list open: 1 — dropped")) << t.screen();
  t.send_keys("s");
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return test::process_gone(job.pid); })) << t.screen();
  EXPECT_TRUE(no_more_requests(server, 1, 3s)) << server.requests().back().body;
  type_line(t, "first words");
  ASSERT_TRUE(t.wait_for_text("Fresh.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);
  const std::string body = server.requests()[1].body;
  for (const char* old : {"sleep 300", "alpha step", "Go on with", "Hello."})
    EXPECT_EQ(body.find(old), std::string::npos) << old << "\n" << body;
  quit(t);
}

// The todo list with `open` steps still to do of ten, the others done.
std::string todo_call(int done, const std::string& id) {
  std::string items;
  for (int i = 1; i <= 10; ++i) {
    if (!items.empty()) items += ",";
    items += R"({"id":)" + std::to_string(i) + R"(,"text":"step )" + std::to_string(i) +
             R"(","state":")" + (i <= done ? "done" : "todo") + R"("})";
  }
  return test::anthropic_calls({{R"({"items":[)" + items + "]}", "todo", id}});
}

TEST(InteractiveAutoTurns, OpenStepsCarryOnUntilEightInARowThenOnceTheNotice) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  REQUIRE_TERMINAL_PEER();
  // Each turn of the model marks one more step done, so that the list moves
  // and the next turn may start; the first turn writes the list.
  std::mutex mu;
  int turn = 0;
  bool tool_step = true;
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest&) {
    std::lock_guard lock(mu);
    if (tool_step) {
      tool_step = false;
      return test::event_stream_answer(todo_call(turn, "toolu_" + std::to_string(turn)));
    }
    tool_step = true;
    ++turn;
    // The person's message alone is framed for ultra mode: its answer ends with the line.
    const std::string text = "Turn " + std::to_string(turn) + " done.";
    return test::event_stream_answer(
        test::anthropic_reply({{turn == 1 ? test::ultra_done(text) : text, "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "plan the work");
  EXPECT_TRUE(t.wait_for_text(
      "↻ 8 turns in a row without you: nothing more starts by itself until you type — `/auto` "
      "says where it stands",
      40s))
      << t.screen();
  // The turns go by faster than a look at the screen: each line stood in one of the frames.
  const auto frames = test::frame_screens(t.log(), 140, 40);
  EXPECT_TRUE(test::first_screen_showing(frames, "↻ todo: 10 open — continuing"));
  EXPECT_TRUE(test::first_screen_showing(frames, "↻ todo: 3 open — continuing"));
  // The first turn and eight more, two requests each.
  EXPECT_TRUE(no_more_requests(server, 18, 2s)) << server.requests().size();
  EXPECT_NE(server.requests()[2].body.find("step 1"), std::string::npos);
  EXPECT_EQ(count_of(t.screen(), "turns in a row without you"), 1u) << t.screen();
  quit(t);
}

// A list that does not move starts nothing more.
TEST(InteractiveAutoTurns, AnUnchangedListStartsNothing) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"items":[{"text":"write it","state":"doing"},{"text":"test it"}]})", "todo", "t1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Planned."), "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Still on it.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "plan it");
  EXPECT_TRUE(t.wait_for_text("↻ todo: 2 open — continuing")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("Still on it.")) << t.screen();
  EXPECT_TRUE(no_more_requests(server, 3, 3s)) << server.requests().size();
  quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
