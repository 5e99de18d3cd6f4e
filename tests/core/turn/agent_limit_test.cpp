// A turn that meets a usage limit: the provider on 127.0.0.1 answers 429 with
// a reset time, the usage-limit handler records the cooldown and moves the
// session down its fallback chain, and the turn goes on at the next provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/transport/session.h"
#include "core/limits/limit_table.h"
#include "core/limits/limits_switch.h"
#include "core/providers/extra.h"
#include "core/turn/agent.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::string answer(std::string_view text) {
  auto sse = [](std::string_view d) { return "data: " + std::string(d) + "\n\n"; };
  return sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":3}}})") +
         sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
             std::string(text) + "\"}}") +
         sse(R"({"type":"content_block_stop","index":0})") +
         sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{}})") +
         sse(R"({"type":"message_stop"})");
}

std::unique_ptr<ai::BackendRecord> backend_at(const test::ScriptedHttpServer& server) {
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  EXPECT_TRUE(session.has_value());
  return std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
}

// The live session as the handler sees it: a switch opens the backend of
// the chosen account's provider.
struct RunSession final : LimitSession {
  AgentSession& s;
  std::unique_ptr<ai::BackendRecord>& backend;
  const test::ScriptedHttpServer& next_server;
  RunSession(AgentSession& a, std::unique_ptr<ai::BackendRecord>& b,
             const test::ScriptedHttpServer& n)
      : s(a), backend(b), next_server(n) {}
  std::string account() const override { return s.choice.account; }
  std::string model() const override { return s.choice.model; }
  std::expected<void, std::string> switch_to(const ModelChoice& choice) override {
    if (choice.model) s.choice.model = *choice.model;
    if (choice.account) s.choice.account = choice.account->text();
    backend = backend_at(next_server);
    return {};
  }
};

TEST(AgentLimitTest, AUsageLimitMovesTheSessionDownTheFallbackChain) {
  test::ScriptedHttpServer first;
  test::ScriptedHttpServer second;
  first.push(test::http_answer(
      429,
      R"({"type":"error","error":{"type":"rate_limit_error","message":"usage limit reached","resets_in_seconds":600}})",
      {{"content-type", "application/json"}}));
  second.push(test::event_stream_answer(answer("from the second account")));

  std::unique_ptr<ai::BackendRecord> backend = backend_at(first);
  AgentSession s;
  platform::FakeClock clock;
  s.services.clock_for_tests = &clock;
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  std::vector<TurnEvent> events;
  TurnEventSink sink = [&](const TurnEvent& e) { events.push_back(e); };

  TurnOutcome out = run_agent_turn(s, *backend, "hello", {}, sink);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(classify_provider_error(out.error()), ProviderErrorClass::UsageLimit)
      << fmt_turn_failure(out.error());
  ASSERT_EQ(s.conversation.history.size(), 1u);  // the person's message stays for the next account

  LimitSwitch ls;
  ls.chain = {"claude-haiku-4-5@anthropic/spare"};
  LimitTable table;
  const uint64_t now = 1'700'000'000;
  std::vector<std::string> notices;
  RunSession run(s, backend, second);
  const LimitFailure failure{fmt_turn_failure(out.error()), ProviderErrorClass::UsageLimit, 429,
                             true};
  ASSERT_TRUE(handle_usage_limit(
      ls, run, failure, [&](std::string_view n) { notices.emplace_back(n); }, now, table));
  EXPECT_EQ(table.account_limited_until("anthropic", now), std::make_pair(true, now + 600));
  EXPECT_EQ(s.choice.account, "anthropic/spare");
  EXPECT_EQ(s.choice.model, "claude-haiku-4-5");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("claude-haiku-4-5@anthropic/spare"), std::string::npos) << notices[0];

  // The turn goes on with an empty prompt: no new message, the same question.
  TurnOutcome again = run_agent_turn(s, *backend, "", {}, sink);
  ASSERT_TRUE(again.has_value()) << fmt_turn_failure(again.error());
  EXPECT_EQ(again->answer, "from the second account");
  EXPECT_EQ(s.conversation.history.size(), 2u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_NE(second.requests()[0].body.find("hello"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
