// A goal that names the branch's open pull request is judged by its checks,
// through the real program in tmux with a scripted `gh` on PATH and the
// scripted provider on 127.0.0.1: after each goal turn the goal waits while
// the checks run, a failed check gives the goal its next turn with the
// failure in its note, and passed checks meet it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "cli/gh_rig.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::TmuxOptions;
using test::TmuxRun;
using test_git::GhRig;
using test_git::json_text;
constexpr std::chrono::seconds kWait{40};

// Pull request #7 of "main" (no head commit named: it counts as the
// branch's) with the lint check in the given state.
std::string pull_request_7(std::string_view lint_status, std::string_view lint_conclusion) {
  return std::string(
             R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"Fix it",)"
             R"("state":"OPEN","isDraft":false,"url":"https://github.test/o/r/pull/7",)"
             R"("headRefName":"main","baseRefName":"trunk","commits":{"nodes":[{"commit":{)"
             R"("statusCheckRollup":{"contexts":{"nodes":[)"
             R"({"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"SUCCESS"},)"
             R"({"__typename":"CheckRun","name":"lint","status":")") +
         std::string(lint_status) + R"(","conclusion":)" + std::string(lint_conclusion) +
         R"(})"
         R"(]}}}}]}}]}}}})";
}

std::string scenario_of(const std::string& answer) {
  return R"({"graphql":[{"stdout":")" + json_text(answer) + R"("}]})";
}

TEST(InteractiveGoalPullRequest, WaitsForTheChecksTakesATurnOnAFailureAndIsMetWhenTheyPass) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string running = pull_request_7("IN_PROGRESS", "null");
  GhRig rig(scenario_of(running));
  const auto set_checks = [&](const std::string& answer) {
    test::write_file(rig.dir.path() / "scenario.json", scenario_of(answer));
  };
  // The ultra cycle's plan checks nothing; the goal's own turns do the work.
  std::atomic<bool> hold{false};
  std::mutex mu;
  std::size_t turns = 0;
  std::string second;  // the goal's second turn's request
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    const std::size_t user = r.body.rfind("\"role\":\"user\"");
    const std::string newest = user == std::string::npos ? r.body : r.body.substr(user);
    if (newest.find("Answer with the corrected workflow file only") != std::string::npos)
      return test::event_stream_answer(test::anthropic_reply({{"KEEP", "", ""}}));
    if (newest.find("Plan the workflow that reaches this goal") != std::string::npos)
      return test::event_stream_answer(
          test::anthropic_reply({{"```\n## look\nkind: check\ncommand: true\n```", "", ""}}));
    std::size_t n;
    {
      std::lock_guard lock(mu);
      n = ++turns;
      if (n == 2) second = r.body;
    }
    while (n > 1 && hold.load()) std::this_thread::sleep_for(10ms);
    return test::event_stream_answer(test::anthropic_reply(
        {{"Pushed a fix.\nHYPOTHESIS: the lint rule\nRESULT: pushed", "", ""}}));
  });
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nchecks_poll = 1\n";
  options.directory = rig.repo;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", rig.env, options);
  ASSERT_TRUE(t.wait_for_text("· ready", kWait)) << t.screen();
  // GitHub has named the branch's pull request before the goal is set.
  ASSERT_TRUE(t.wait_for([&] { return !rig.args_of("graphql").empty(); }, kWait)) << t.screen();
  std::this_thread::sleep_for(500ms);

  test::type_line(t, "/goal the checks of #7 pass");
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel", kWait)) << t.screen();
  hold = true;
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("◐ checks · waiting for the checks of #7", kWait)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("◐ checks · 1 check of #7 runs", kWait)) << t.screen();
  // The goal's note lines are the session's, not the person's.
  EXPECT_EQ(t.screen().find("HYPOTHESIS: the lint rule"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("Pushed a fix."), std::string::npos) << t.screen();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(turns, 1u) << "no turn while the checks run";
  }

  set_checks(pull_request_7("COMPLETED", R"("FAILURE")"));
  ASSERT_TRUE(t.wait_for_text("× checks · 1 of 2 checks of #7 failed: lint", kWait)) << t.screen();
  ASSERT_TRUE(t.wait_for(
      [&] {
        std::lock_guard lock(mu);
        return turns == 2;
      },
      kWait))
      << t.screen();
  {
    std::lock_guard lock(mu);
    EXPECT_NE(second.find("[vexmoor goal, turn 2]"), std::string::npos) << second;
    EXPECT_NE(second.find("1 of 2 checks of #7 failed: lint"), std::string::npos) << second;
  }
  set_checks(pull_request_7("COMPLETED", R"("SUCCESS")"));
  hold = false;
  EXPECT_TRUE(t.wait_for_text("√ checks · every check of #7 passed: 2/2", kWait)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("◎ goal met · 2 turns", kWait)) << t.screen();
  test::type_line(t, "/goal");
  EXPECT_TRUE(t.wait_for_text("last: √ checks · every check of #7 passed: 2/2", kWait))
      << t.screen();
  test::press_escape(t);
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
