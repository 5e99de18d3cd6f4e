// What every turn of the interface is given by the session's assembly, end to
// end: a job_output that waits ends when the person writes, and the todo
// list's step clock runs while a turn does (the sidebar shows it, the log
// keeps the time). The real program in tmux against the scripted provider on
// 127.0.0.1, in a temporary git project and home.
#include <gtest/gtest.h>

#include <chrono>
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

using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

// A message typed while job_output waits for a job's end (queued for after
// the turn, as Enter during a turn does) ends the wait: the model is told the
// person wrote, not that the time ran out, and the queued words are the next
// turn.
TEST(InteractiveTurnServices, AJobWaitEndsWhenThePersonWrites) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 40"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"id":1,"until":"end","wait_ms":30000})", "job_output", "toolu_2"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Stopped waiting."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Here now."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "start the job and wait for it");
  // The wait begins as soon as the reply with the job_output call is read.
  ASSERT_TRUE(t.wait_for([&] { return server.requests().size() >= 2; })) << t.screen();
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(server.requests().size(), 2u) << "the wait ended by itself\n" << t.screen();
  type_line(t, "are you there?");
  ASSERT_TRUE(t.wait_for_text("Stopped waiting.", 20s)) << t.screen();
  ASSERT_GE(server.requests().size(), 3u);
  const std::string body = server.requests()[2].body;
  EXPECT_NE(body.find("the person wrote to you"), std::string::npos) << body;
  EXPECT_EQ(body.find("the time ran out"), std::string::npos) << body;
  // The wait line says how long it waited: far less than its 30 s.
  std::smatch waited;
  ASSERT_TRUE(std::regex_search(body, waited, std::regex(R"(waited (\d+)\.\d s)"))) << body;
  EXPECT_LT(std::stoi(waited[1]), 20) << body;
  // The words the person queued are the next turn's.
  ASSERT_TRUE(t.wait_for_text("Here now.")) << t.screen();
  ASSERT_GE(server.requests().size(), 4u);
  EXPECT_NE(server.requests()[3].body.find("are you there?"), std::string::npos);
  // The first quit names the job still running; the second goes.
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("1 background job is running")) << t.screen();
  test::quit(t);
}

// The sidebar's row of the step in progress carries its clock while the turn
// runs a command, and the session log records the step's time.
TEST(InteractiveTurnServices, TheStepClockRunsDuringATurn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"items":[{"text":"parse the input","state":"doing"}]})", "todo", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 4"})", "bash", "toolu_2"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Parsed it."), "", ""}})));
  TmuxOptions options;
  // The open step would carry the work on by itself: this test is about the clock.
  options.settings = "sidebar = \"on\"\ntodo_continue = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "parse it");
  // While `sleep 4` runs, the step's row ends in its running time ("2s").
  const std::regex clock(R"(parse the input +[1-9]s)");
  ASSERT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    return std::regex_search(screen, clock);
  })) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Parsed it.")) << t.screen();
  const std::string logs = t.session_logs();
  std::smatch spent;
  ASSERT_TRUE(std::regex_search(logs, spent, std::regex(R"("spent_ms":(\d+))"))) << logs;
  EXPECT_GE(std::stoull(spent[1]), 1000u) << logs;
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
