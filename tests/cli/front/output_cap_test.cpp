// An Anthropic provider that names its output limit, through the program: the
// retry's whole request limit, thinking included, stays within what it named.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::optional<unsigned long> number_after(const std::string& body, std::string_view key) {
  auto at = body.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(body.substr(at + key.size()));
}

// Answers as the provider does: a request over its limit, or one whose
// thinking budget leaves nothing for the answer, is refused with a 400.
test::ScriptedAnswer provider_with_limit(const test::ReceivedRequest& r, unsigned long limit) {
  auto refuse = [](std::string message) {
    return test::http_answer(
        400,
        R"({"type":"error","error":{"type":"invalid_request_error","message":")" + message +
            R"("}})",
        {{"Content-Type", "application/json"}});
  };
  const auto max_tokens = number_after(r.body, "\"max_tokens\":");
  if (!max_tokens) return refuse("max_tokens: Field required");
  if (*max_tokens > limit)
    return refuse("max_tokens: " + std::to_string(*max_tokens) + " > " + std::to_string(limit) +
                  ", which is the maximum allowed number of output tokens for claude-sonnet-4-5");
  const auto thinking = number_after(r.body, "\"budget_tokens\":");
  if (thinking && *thinking >= *max_tokens)
    return refuse("`max_tokens` must be greater than `thinking.budget_tokens`");
  return test::event_stream_answer(test::anthropic_reply({{"Within the limit.", "", ""}}));
}

TEST(FrontOutputCap, AStatedLimitIsHonouredWithTheThinkingBudgetInside) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) { return provider_with_limit(r, 16000); });
  const auto r =
      test::run_command("cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
                        test::program_path() +
                        "' --provider anthropic --model claude-sonnet-4-5 --effort high --url '" +
                        server.url("/v1/messages") + "' -p 'hello' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Within the limit."), std::string::npos) << r.out;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << r.out;
  EXPECT_GT(number_after(requests[0].body, "\"max_tokens\":").value_or(0), 16000u);
  const auto max_tokens = number_after(requests[1].body, "\"max_tokens\":");
  const auto thinking = number_after(requests[1].body, "\"budget_tokens\":");
  ASSERT_TRUE(max_tokens && thinking) << requests[1].body.substr(0, 300);
  EXPECT_LE(*max_tokens, 16000u);
  EXPECT_LT(*thinking, *max_tokens);
  EXPECT_GE(*thinking, 1024u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
