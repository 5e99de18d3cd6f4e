// One model request and its retry rule against a scripted provider on 127.0.0.1.
#include "core/turn/request/model_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/transport/session.h"
#include "core/providers/extra.h"
#include "core/providers/server_items.h"
#include "core/turn/request/model_retry.h"
#include "core/turn/request/request_build.h"
#include "core/turn/side_question.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/http_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

using test::ScriptedHttpServer;

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string answer_stream(std::string_view text, bool finished = true) {
  std::string s;
  s += sse(
      R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":5,"output_tokens":1}}})");
  s += sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  s += sse(std::string(
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") +
           std::string(text) + "\"}}");
  if (!finished) return s;
  s += sse(R"({"type":"content_block_stop","index":0})");
  s += sse(
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})");
  s += sse(R"({"type":"message_stop"})");
  return s;
}

std::string error_body(std::string_view type, std::string_view message) {
  return std::string(R"({"type":"error","error":{"type":")") + std::string(type) +
         R"(","message":")" + std::string(message) + "\"}}";
}

struct Fixture {
  ScriptedHttpServer server;
  std::unique_ptr<ai::BackendRecord> backend;
  AgentSession s;
  platform::FakeClock clock;
  std::vector<TurnEvent> events;
  TurnEventSink sink = [this](const TurnEvent& e) { events.push_back(e); };

  Fixture() {
    auto session =
        vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
    EXPECT_TRUE(session.has_value());
    backend = std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
    s.choice.model = "claude-sonnet-4-5";
    s.choice.account = "anthropic";
    s.request.retry_ceiling = 3;
    s.services.clock_for_tests = &clock;
    s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hi")}});
  }
  RequestResult run() { return classify_and_retry_request(s, *backend, ai::Wire::Anthropic, sink); }
  std::vector<TurnEvent> of(TurnEventKind k) const {
    std::vector<TurnEvent> out;
    for (const TurnEvent& e : events)
      if (e.kind == k) out.push_back(e);
    return out;
  }
};

TEST(ModelRequestTest, TransientFailuresAreRetriedAfterDoublingWaits) {
  Fixture f;
  f.server.push(test::http_answer(503, error_body("overloaded_error", "busy")));
  f.server.push(test::http_answer(503, error_body("overloaded_error", "busy")));
  f.server.push(test::event_stream_answer(answer_stream("Hello")));
  platform::MonoTime start = f.clock.mono_now();
  RequestResult r = f.run();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].text, "Hello");
  EXPECT_EQ(r->stop, ai::StopReason::EndTurn);
  EXPECT_EQ(f.server.requests().size(), 3u);
  std::vector<TurnEvent> retries = f.of(TurnEventKind::Retry);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].attempt, 1u);
  EXPECT_EQ(retries[0].of, 3u);
  EXPECT_EQ(retries[0].wait_ms, 1000u);
  EXPECT_EQ(retries[1].wait_ms, 2000u);
  EXPECT_EQ(retries[0].text, "the provider answered 503: busy");
  EXPECT_EQ(f.clock.mono_now() - start, std::chrono::seconds(3));
  ASSERT_EQ(f.of(TurnEventKind::Text).size(), 1u);
  EXPECT_EQ(f.of(TurnEventKind::Text)[0].text, "Hello");
}

TEST(ModelRequestTest, QuotaAndCeilingAndCancelEndTheRetries) {
  {
    Fixture f;
    f.server.push(
        test::http_answer(429, error_body("rate_limit_error", "You exceeded your quota")));
    RequestResult r = f.run();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("the provider answered 429")) << r.error().text;
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_TRUE(f.of(TurnEventKind::Retry).empty());
    EXPECT_EQ(classify_provider_error(r.error()), ProviderErrorClass::UsageLimit);
  }
  {
    Fixture f;
    f.s.request.retry_ceiling = 0;
    f.server.push(test::http_answer(500, error_body("api_error", "oops")));
    EXPECT_FALSE(f.run().has_value());
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
  {
    Fixture f;
    f.s.services.cancel = platform::CancelFlag();
    f.server.push(test::http_answer(503, error_body("overloaded_error", "busy")));
    f.sink = [&f](const TurnEvent& e) {
      if (e.kind == TurnEventKind::Retry) f.s.services.cancel->set();
    };
    EXPECT_FALSE(f.run().has_value());
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
}

TEST(ModelRequestTest, AnOutputLimitFailureLowersTheLimitAndRetries) {
  Fixture f;
  f.s.request.output_budget = 64000;
  std::string refusal =
      error_body("invalid_request_error", "max_tokens: 64000 > 32000, which is the maximum");
  f.server.push(test::http_answer(400, refusal));
  f.server.push(test::http_answer(400, refusal));
  f.server.push(test::http_answer(400, refusal));
  RequestResult r = f.run();
  ASSERT_FALSE(r.has_value());
  std::vector<TurnEvent> retries = f.of(TurnEventKind::Retry);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].text, "the output limit came down to 32000 tokens");
  EXPECT_EQ(retries[0].attempt, 1u);
  EXPECT_EQ(retries[0].of, 2u);
  EXPECT_EQ(retries[0].wait_ms, 0u);
  EXPECT_EQ(retries[1].attempt, 2u);
  EXPECT_EQ(f.s.request.learned_output_cap, 32000u);
  // The second lowering halves 32000: 16000 is not in the text, so no cap is learned.
  EXPECT_EQ(retries[1].text, "the output limit came down to 16000 tokens");
  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[0].body.find("\"max_tokens\":64000"), std::string::npos);
  EXPECT_NE(reqs[1].body.find("\"max_tokens\":32000"), std::string::npos);
  EXPECT_NE(reqs[2].body.find("\"max_tokens\":16000"), std::string::npos);
}

TEST(ModelRequestTest, AStreamThatStopsWithoutItsEndIsADroppedStream) {
  {
    // Answer text was shown: the failure comes back without a retry.
    Fixture f;
    f.server.push(test::event_stream_answer(answer_stream("Hel", false)));
    RequestResult r = f.run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TurnFailure::provider(std::string(kDroppedStream)));
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_TRUE(f.s.request.answer_text_shown);
  }
  {
    // Nothing was shown yet: the dropped stream is retried.
    Fixture f;
    f.server.push(test::event_stream_answer(
        sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":5}}})")));
    f.server.push(test::event_stream_answer(answer_stream("ok")));
    RequestResult r = f.run();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(f.server.requests().size(), 2u);
    ASSERT_EQ(f.of(TurnEventKind::Retry).size(), 1u);
    EXPECT_EQ(f.of(TurnEventKind::Retry)[0].text, kDroppedStream);
  }
}

TEST(ModelRequestTest, ToolCallsGetIdsAndMalformedArgumentsAreRecorded) {
  Fixture f;
  std::string s;
  s += sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":5}}})");
  s += sse(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"","name":"read","input":{}}})");
  s += sse(
      R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"[1]"}})");
  s += sse(R"({"type":"content_block_stop","index":0})");
  s += sse(
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":3}})");
  f.server.push(test::event_stream_answer(s));
  RequestResult r = f.run();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].id, "call_1_0");
  EXPECT_EQ(r->items[0].arguments, "{}");
  const auto read = ai::tool_call_args(r->items[0]);
  EXPECT_TRUE(read->malformed);
  EXPECT_EQ(read->received, "[1]");
  EXPECT_FALSE(read->at_output_limit);
}

TEST(ModelRequestTest, OptionWiresCannotLeadATurn) {
  Fixture f;
  NoticeTarget target;
  RequestResult r = send_model_request(f.s, *f.backend, ai::Wire::Cursor, target);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TurnFailure::forbidden(std::string(kNotTurnModel)));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(ModelRequestTest, WaitsAndLoopingText) {
  uint64_t other[] = {1, 2, 4, 8, 16, 16};
  uint64_t limited[] = {5, 10, 20, 40, 60, 60};
  for (uint32_t k = 1; k <= 6; ++k) {
    EXPECT_EQ(retry_delay_seconds(false, k), other[k - 1]);
    EXPECT_EQ(retry_delay_seconds(true, k), limited[k - 1]);
  }
  EXPECT_TRUE(is_looping_text(std::string(5000, 'a')));
  std::string varied;
  for (int i = 0; i < 5000; ++i) varied += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  EXPECT_FALSE(is_looping_text(varied));
}

TEST(ModelRequestTest, CancelledReplyTurnsUnansweredServerCallsIntoText) {
  auto server = [](std::string raw) { return ai::ContentItem::make_server("p", raw, "shown"); };
  std::vector<ai::ContentItem> items = {
      server(R"({"type":"server_tool_use","id":"s1"})"),
      server(R"({"type":"server_tool_use","id":"s2"})"),
      server(R"({"type":"web_search_tool_result","tool_use_id":"s1"})"),
      server(R"({"type":"web_search_call","status":"in_progress"})"),
      server(R"({"type":"web_search_call","status":"completed"})"),
      server(R"({"toolCall":{"id":"g1"}})"),
      server(R"({"toolCall":{"id":"g2"}})"),
      server(R"({"toolResponse":{"id":"g1"}})"),
      ai::ContentItem::make_text("answer"),
  };
  interrupt_unanswered_server_items(items);
  std::vector<bool> interrupted;
  for (const auto& it : items)
    interrupted.push_back(it.kind == ai::ItemKind::Text &&
                          it.text == "[Server search interrupted]\nshown");
  EXPECT_EQ(interrupted,
            (std::vector<bool>{false, true, false, true, false, false, true, false, false}));
}

TEST(ModelRequestTest, SideQuestionSeesTheRequestSentAndGivesItsBufferBack) {
  Fixture f;
  f.server.push(test::event_stream_answer(answer_stream("one")));
  f.server.push(test::event_stream_answer(answer_stream("two")));
  f.s.services.side_slot = std::make_shared<SideQuestionSlot>();
  ASSERT_TRUE(f.run().has_value());
  SideQuestionSlot::Snapshot seen = f.s.services.side_slot->latest();
  ASSERT_TRUE(seen.request);
  EXPECT_EQ(seen.request->body(), f.server.requests()[0].body);
  EXPECT_EQ(seen.model_choice, "claude-sonnet-4-5@anthropic");
  EXPECT_EQ(seen.provider, "anthropic");

  // The next request publishes the next body.
  ASSERT_TRUE(f.run().has_value());
  SideQuestionSlot::Snapshot next = f.s.services.side_slot->latest();
  EXPECT_EQ(next.generation, seen.generation + 1);
  EXPECT_EQ(next.request->body(), f.server.requests()[1].body);

  // A wire that takes no side question posts why instead.
  std::string body = "{}";
  EXPECT_FALSE(publish_side_request(f.s, ai::Wire::Cursor, body));
  EXPECT_EQ(f.s.services.side_slot->latest().text, kNoSideQuestion);
}

TEST(ModelRequestTest, ALongToolResultArrivesAsTheFlatBodyWouldSendIt) {
  // The long output is escaped only as the request goes; the bytes that
  // arrive, and those a side question reads, are the flat body's.
  Fixture f;
  std::string output;
  for (int k = 0; output.size() < 700 * 1024; ++k)
    output += "line " + std::to_string(k) + "\t\"quoted\" \xC3\xA9 \xFF\x01\n";
  f.s.conversation.history.push_back(
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use("call_1", "bash", "{}")}});
  f.s.conversation.history.push_back(
      {ai::Role::User, {ai::ContentItem::make_tool_result("call_1", output, false)}});
  f.s.services.side_slot = std::make_shared<SideQuestionSlot>();
  f.server.push(test::event_stream_answer(answer_stream("done")));
  ASSERT_TRUE(f.run().has_value());
  const std::string flat = build_model_request(f.s, ai::Wire::Anthropic, nullptr);
  ASSERT_GT(flat.size(), output.size());
  ASSERT_EQ(f.server.requests().size(), 1u);
  EXPECT_TRUE(f.server.requests()[0].body == flat);
  SideQuestionSlot::Snapshot seen = f.s.services.side_slot->latest();
  ASSERT_TRUE(seen.request);
  EXPECT_FALSE(seen.request->pieces.splices.empty());
  EXPECT_TRUE(seen.request->body() == flat);
}

TEST(ModelRequestTest, AddressesThatServerItemsCiteAreRemembered) {
  std::vector<std::string> seen;
  AgentSession s;
  std::vector<ai::ContentItem> items = {
      ai::ContentItem::make_server(
          "p",
          R"({"type":"web_search_tool_result","content":[{"type":"web_search_result","url":"https://a.example/"}]})",
          ""),
      ai::ContentItem::make_server(
          "p",
          R"({"type":"text","citations":[{"type":"url_citation","url":"https://b.example/"}]})",
          ""),
      ai::ContentItem::make_text("https://not.example/"),
  };
  note_cited_urls(s, items);  // no web state: nothing kept, nothing fails
  s.services.remember_web_url = [&](std::string_view url) { seen.emplace_back(url); };
  note_cited_urls(s, items);
  EXPECT_EQ(seen, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
