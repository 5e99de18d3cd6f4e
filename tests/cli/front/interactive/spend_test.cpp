// The session's money in the sidebar through the real program: a provider that
// reports tokens but no cost has its turns priced with the model's list price
// from models.toml, and a model the list gives no price marks the total unknown;
// the provider's own word on its limits with an answer fills the Usage section.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

std::string priced_catalog(const std::string& prices) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return "[\"anthropic\"]\nupdated = " + std::to_string(now) + "\nmodels = [\"claude-x\"]\n" +
         prices;
}

TEST(InteractiveSpend, TurnsWithoutACostArePricedFromTheModelsList) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  // A cent a token: the scripted reply's 10 input and 5 output tokens are 15 cents.
  for (const auto& [prices, shown] :
       {std::pair<std::string, std::string>{"input = [10000000000]\noutput = [10000000000]\n",
                                            "~$0.15"},
        {"", "cost unknown"}}) {
    test::ScriptedHttpServer server;
    server.push(
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}})));
    TmuxOptions options;
    options.settings = "sidebar = \"on\"\n";
    options.config_files = {{"models.toml", priced_catalog(prices)}};
    TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    type_line(t, "hello");
    ASSERT_TRUE(t.wait_for_text("Done.")) << t.screen();
    EXPECT_TRUE(t.wait_for_text(shown)) << t.screen();
    test::quit(t);
  }
}

TEST(InteractiveSpend, TheLastAnswersLimitsFillTheUsageSection) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}}),
                                {{"anthropic-ratelimit-requests-remaining", "40"},
                                 {"anthropic-ratelimit-requests-limit", "100"}}));
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_EQ(t.screen().find("Usage"), std::string::npos) << t.screen();
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Done.")) << t.screen();
  // 60 of 100 requests spent: six of the ten cells.
  EXPECT_TRUE(t.wait_for_text("last ▰▰▰▰▰▰▱▱▱▱ 60%")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
