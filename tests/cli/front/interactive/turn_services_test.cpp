// What every turn of the interface is given by the session's assembly, end to
// end: a job_output that waits ends when the person writes, and the todo
// list's step clock runs while a turn does (the sidebar shows it, the log
// keeps the time). The real program in tmux against the scripted provider on
// 127.0.0.1, in a temporary git project and home.
#include <gtest/gtest.h>

#include <atomic>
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
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Here now."), "", ""}})));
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
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Parsed it."), "", ""}})));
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

// The work a turn or the person waits on says what it is: while the goal's
// judge weighs the answer the working line reads "judging the goal", and an
// advisor question asked at rest is taken off by Ctrl+C on the empty line.
TEST(InteractiveTurnServices, TheGoalsJudgeAndAnAdvisorQuestionAreNamedWhileTheyRun) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::atomic<bool> judge_may_answer{false};
  std::atomic<bool> closing{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    const auto hold = [&](const std::atomic<bool>& until) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!until.load() && !closing.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    };
    const std::size_t last_user = r.body.rfind("\"role\":\"user\"");
    const std::string newest = last_user == std::string::npos ? r.body : r.body.substr(last_user);
    if (r.body.find("<untrusted_objective>") != std::string::npos) {
      hold(judge_may_answer);
      return test::event_stream_answer(test::anthropic_reply(
          {{R"({"verdict":"met","audit":[{"req":"said","evidence":"the answer"}],"reason":"it holds"})",
            "", ""}}));
    }
    if (r.body.find("working model's conversation") != std::string::npos) {
      hold(closing);
      return test::event_stream_answer(test::anthropic_reply({{"Too late.", "", ""}}));
    }
    if (newest.find("Answer with the corrected workflow file only") != std::string::npos)
      return test::event_stream_answer(test::anthropic_reply({{"KEEP", "", ""}}));
    if (newest.find("Plan the workflow that reaches this goal") != std::string::npos)
      return test::event_stream_answer(
          test::anthropic_reply({{"```\n## look\nkind: check\ncommand: true\n```", "", ""}}));
    return test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hello."), "", ""}}));
  });
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nadvisor = \"claude-x@anthropic\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/goal say hello");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("● judging the goal")) << t.screen();
  judge_may_answer = true;
  ASSERT_TRUE(t.wait_for_text("goal met")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/ask is this fine?");
  ASSERT_TRUE(t.wait_for_text("◇ advisor · is this fine?")) << t.screen();
  t.send_keys("C-c");
  EXPECT_TRUE(t.wait_for_text("the advisor has been taken off")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("advisor cancelled")) << t.screen();
  EXPECT_EQ(t.screen().find("Ctrl+C again"), std::string::npos) << t.screen();
  closing = true;
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
