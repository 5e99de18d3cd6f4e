// Recovery from refused requests: learned windows, stripped attachments, reply intake.
#include "core/turn/request/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/transport/session.h"
#include "core/catalog/catalog.h"
#include "core/providers/extra.h"
#include "core/turn/request/model_request.h"
#include "support/http_server.h"
#include "support/http_session.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

ai::ContentItem image(std::string name, bool with_data = true) {
  ai::ContentItem it;
  it.kind = ai::ItemKind::Image;
  it.name = std::move(name);
  if (with_data) it.data = std::make_shared<const std::string>("PNGDATA");
  return it;
}

ai::Message user_with(std::vector<ai::ContentItem> items) {
  return {ai::Role::User, std::move(items)};
}

TEST(TurnRecoveryTest, ParseCountAndWindowsNamedInOverflowTexts) {
  EXPECT_EQ(parse_count("  128,000 tokens"), 128000u);
  EXPECT_EQ(parse_count("1_000_000"), 1000000u);
  EXPECT_EQ(parse_count("tokens"), std::nullopt);
  EXPECT_EQ(parse_count("99999999999999999999"), std::nullopt);

  struct Case {
    std::string_view text;
    std::optional<uint64_t> window;
  };
  const Case cases[] = {
      {"This model's maximum context length is 128000 tokens. However you requested 130000",
       128000},
      {"prompt is too long: 210000 tokens > 200000 maximum", 200000},
      {"input of 140,000 exceeds the 128,000 maximum context length", 128000},
      {"too many tokens: 5000 >= 999 maximum", 999},
      {"the maximum was exceeded", std::nullopt},
      {"prompt too long", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(window_named_in_failure(c.text), c.window) << c.text;
}

TEST(TurnRecoveryTest, AnOverflowRecordsTheWindowForTheSessionModel) {
  test::TempDir dir;
  AgentSession s;
  s.choice.account = "openai";
  s.choice.model = "gpt-x";
  s.choice.config_dir = dir.path();
  auto done = std::make_shared<std::atomic<bool>>(false);
  TurnFailure f = TurnFailure::typed("invalid_request_error",
                                     "This model's maximum context length is 128000 tokens.");
  EXPECT_EQ(recover_from_rejection(s, f, 3, done), f);
  for (int i = 0; i < 500 && !done->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done->load());
  auto info = catalog_model_info(read_model_catalog(dir.path()), "openai", "gpt-x");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->windows, 128000u);
}

TEST(TurnRecoveryTest, A413OnTheFirstStepStripsTheNewestAttachmentsAndSaysSo) {
  AgentSession s;
  s.conversation.history = {
      user_with({ai::ContentItem::make_text("old"), image("old.png")}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("seen")}},
      user_with({ai::ContentItem::make_text("look"), image("a.png"), image("b.png")})};
  TurnFailure f = TurnFailure::provider("the provider answered 413: too large");
  TurnFailure r = recover_from_rejection(s, f, 1);
  EXPECT_EQ(r.text, std::string("the provider answered 413: too large\n") +
                        std::string(kAttachmentsReplacedHint));
  EXPECT_EQ(s.conversation.history[2].items[1].data, nullptr);
  EXPECT_EQ(s.conversation.history[2].items[2].data, nullptr);
  EXPECT_EQ(s.conversation.history[2].items[1].name, "a.png");
  EXPECT_NE(s.conversation.history[0].items[1].data, nullptr);  // an older message keeps its data
  ASSERT_EQ(s.conversation.notices.size(), 1u);
  EXPECT_EQ(s.conversation.notices[0],
            "the provider rejected the request with the attachments \xE2\x80\x94 from here a "
            "description goes out: a.png, b.png");
}

TEST(TurnRecoveryTest, WhichRefusalsTouchWhichAttachments) {
  struct Case {
    std::string_view name;
    TurnFailure failure;
    uint32_t step;
    bool newest_has_data;    // else the newest user message holds only text
    bool last_is_assistant;  // an assistant message ends the history
    int stripped;            // attachments whose data went
  };
  const Case cases[] = {
      {"400 silent on media, newest has data",
       TurnFailure::provider("the provider answered 400: bad"), 1, true, false, 1},
      {"400 silent on media, newest without",
       TurnFailure::provider("the provider answered 400: bad"), 1, false, false, 0},
      {"500", TurnFailure::provider("the provider answered 500: oops"), 1, true, false, 0},
      {"413, newest without data: all of them", TurnFailure::provider("the provider answered 413:"),
       1, false, false, 1},
      {"later step, assistant last", TurnFailure::provider("the provider answered 400: image bad"),
       2, true, true, 0},
      {"later step, user with data last", TurnFailure::provider("the provider answered 400: x"), 2,
       true, false, 1},
      {"404 naming a pdf", TurnFailure::provider("the provider answered 404: pdf unsupported"), 1,
       false, false, 1},
      {"404 otherwise", TurnFailure::provider("the provider answered 404: no model"), 1, true,
       false, 0},
      {"typed too large", TurnFailure::typed("Request_Too_Large", "big"), 1, false, false, 1},
      {"typed invalid, no media word", TurnFailure::typed("invalid_argument", "bad"), 1, false,
       false, 0},
      {"no status", TurnFailure::provider("network: connection refused"), 1, true, false, 0},
      {"turn limit", TurnFailure::turn_limit(3), 1, true, false, 0},
  };
  for (const Case& c : cases) {
    AgentSession s;
    s.conversation.history.push_back(
        user_with({ai::ContentItem::make_text("earlier"), image("old.png")}));
    s.conversation.history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("ok")}});
    if (c.newest_has_data)
      s.conversation.history.push_back(
          user_with({ai::ContentItem::make_text("now"), image("new.png")}));
    else
      s.conversation.history.push_back(user_with({ai::ContentItem::make_text("now")}));
    if (c.last_is_assistant)
      s.conversation.history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("...")}});
    TurnFailure r = recover_from_rejection(s, c.failure, c.step);
    int stripped = 0;
    for (const ai::Message& m : s.conversation.history)
      for (const ai::ContentItem& it : m.items)
        if (it.kind == ai::ItemKind::Image && !it.data) ++stripped;
    EXPECT_EQ(stripped, c.stripped) << c.name;
    EXPECT_EQ(r == c.failure, c.stripped == 0) << c.name;
    EXPECT_EQ(s.conversation.notices.size(), c.stripped == 0 ? 0u : 1u) << c.name;
  }
}

TEST(TurnRecoveryTest, FailureWordings) {
  EXPECT_EQ(fmt_turn_failure(TurnFailure::provider("network: connection refused")),
            "the provider is unreachable: network: connection refused");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::provider("the provider answered 500: x")),
            "the provider answered 500: x");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::provider("prompt is too long")), "prompt is too long");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::typed("invalid_request_error", "bad")),
            "provider error invalid_request_error: bad");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::turn_limit(7)),
            "the limit on turns is spent (7); raise it with the `steps` key in settings.toml (0 "
            "\xE2\x80\x94 no limit)");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::forbidden("no")),
            "the request was forbidden by an extension: no");
}

TEST(TurnRecoveryTest, AReplyCutByACancelKeepsTextAndSignedThinkingOnly) {
  AgentSession s;
  s.services.cancel.emplace();
  s.services.cancel->set();
  ai::Message reply{ai::Role::Assistant,
                    {ai::ContentItem::make_thinking("why", "sig", "anthropic"),
                     ai::ContentItem::make_thinking("half", "", "anthropic"),
                     ai::ContentItem::make_text("so far"),
                     ai::ContentItem::make_tool_use("t1", "read", "{\"pa")}};
  EXPECT_FALSE(drop_unfinished_items(s, reply, ai::StopReason::None));
  ASSERT_EQ(s.conversation.history.size(), 1u);
  ASSERT_EQ(s.conversation.history[0].items.size(), 2u);
  EXPECT_EQ(s.conversation.history[0].items[0].text, "why");
  EXPECT_EQ(s.conversation.history[0].items[1].text, "so far");

  // A finished reply goes in whole; an empty one is dropped.
  AgentSession t;
  EXPECT_TRUE(drop_unfinished_items(t, reply, ai::StopReason::ToolUse));
  EXPECT_EQ(t.conversation.history.back().items.size(), 4u);
  EXPECT_FALSE(drop_unfinished_items(t, {ai::Role::Assistant, {}}, ai::StopReason::EndTurn));
  EXPECT_EQ(t.conversation.history.size(), 1u);
}

TEST(TurnRecoveryTest, AnAttachmentTheProviderRefusedGoesAsADescriptionNextTime) {
  test::ScriptedHttpServer server;
  server.push(test::http_answer(
      413,
      R"({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum size"}})"));
  server.push(test::event_stream_answer(
      "data: {\"type\":\"message_start\",\"message\":{\"model\":\"m\",\"usage\":{}}}\n\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
      "data: {\"type\":\"message_stop\"}\n\n"));
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  ASSERT_TRUE(session.has_value());
  ai::BackendRecord backend(ai::HttpApiBackend{std::move(*session)});
  AgentSession s;
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  ai::ContentItem shot = image("shot.png");
  shot.flag = static_cast<uint8_t>(ai::MediaKind::Png);
  shot.width = shot.height = 10;
  shot.size = 7;
  s.conversation.history = {user_with({ai::ContentItem::make_text("what is this?"), shot})};

  NoticeTarget target;
  RequestResult first = send_model_request(s, backend, ai::Wire::Anthropic, target);
  ASSERT_FALSE(first.has_value());
  TurnFailure ended = recover_from_rejection(s, first.error(), 1);
  EXPECT_TRUE(ended.text.ends_with(kAttachmentsReplacedHint)) << ended.text;
  ASSERT_EQ(s.conversation.notices.size(), 1u);
  EXPECT_TRUE(s.conversation.notices[0].ends_with("goes out: shot.png"));

  ASSERT_TRUE(send_model_request(s, backend, ai::Wire::Anthropic, target).has_value());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].body.find("UE5HREFUQQ"), std::string::npos);  // base64 of PNGDATA
  EXPECT_EQ(server.requests()[1].body.find("UE5HREFUQQ"), std::string::npos);
  EXPECT_NE(server.requests()[1].body.find("shot.png"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
