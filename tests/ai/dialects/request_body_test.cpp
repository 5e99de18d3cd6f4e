// The one body builder over every wire: each dialect's bytes, the wires that
// answer with a choice, and the Devin conversation a caller keeps or does not.
#include "ai/dialects/request_body.h"

#include <gtest/gtest.h>

#include "ai/dialects/devin.h"
#include "ai/dialects/request_anthropic.h"
#include "ai/dialects/request_gemini.h"
#include "ai/dialects/request_openai.h"
#include "ai/request_fixture.h"

namespace vx::ai {
namespace VX_UNITY_ID {

class RequestBodyTest : public ::testing::Test {
 protected:
  RequestBodyTest()
      : messages(fixture::sample_conversation("anthropic")), tools(fixture::sample_tools()) {
    p.model = "some-model";
    p.provider = "anthropic";
    p.system = "be brief";
    p.messages = messages;
    p.tools = tools;
    p.base_allowance = 4096;
  }
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
  RequestParams p;
};

TEST_F(RequestBodyTest, EachTextWireWritesItsDialectsBytes) {
  struct Case {
    Wire wire;
    std::string_view (*dialect)(json::JsonWriter&, const RequestParams&);
  } cases[] = {{Wire::Anthropic, build_anthropic_request},
               {Wire::ChatCompletions, build_chat_completions_request},
               {Wire::Gemini, build_gemini_request},
               {Wire::Responses, build_responses_request}};
  for (const Case& c : cases) {
    json::JsonWriter w;
    std::string want(c.dialect(w, p));
    std::expected<std::string, BodyError> body = build_request_body(c.wire, p, nullptr);
    ASSERT_TRUE(body.has_value()) << "wire " << int(c.wire);
    EXPECT_EQ(*body, want) << "wire " << int(c.wire);
    // A spent body handed in is emptied first.
    std::expected<std::string, BodyError> again =
        build_request_body(c.wire, p, nullptr, std::string(20000, 'x'));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, want) << "wire " << int(c.wire);
  }
}

TEST_F(RequestBodyTest, ChoiceWiresAndAnUnkeptDevinConversationBuildNothing) {
  DevinConversation conversation;
  struct Case {
    Wire wire;
    DevinConversation* devin;
    BodyError error;
  } cases[] = {{Wire::CheckerService, &conversation, BodyError::ChoiceWire},
               {Wire::Cursor, &conversation, BodyError::ChoiceWire},
               {Wire::Devin, nullptr, BodyError::NoConversation}};
  for (const Case& c : cases) {
    std::expected<std::string, BodyError> body = build_request_body(c.wire, p, c.devin);
    ASSERT_FALSE(body.has_value()) << "wire " << int(c.wire);
    EXPECT_EQ(body.error(), c.error) << "wire " << int(c.wire);
  }
  EXPECT_TRUE(conversation.conversation_id.empty());
}

TEST_F(RequestBodyTest, AKeptDevinConversationNamesEveryRequestAlike) {
  DevinConversation kept;
  std::expected<std::string, BodyError> first = build_request_body(Wire::Devin, p, &kept);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(kept.conversation_id.size(), 36u);
  ASSERT_EQ(kept.request_id.size(), 36u);
  EXPECT_NE(kept.conversation_id, kept.request_id);
  const DevinConversation held = kept;
  std::expected<std::string, BodyError> second = build_request_body(Wire::Devin, p, &kept);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(kept.conversation_id, held.conversation_id);
  EXPECT_EQ(kept.request_id, held.request_id);
  EXPECT_EQ(*second, *first);

  std::string want, scratch, nested;
  build_devin_request(want, scratch, nested, p, kept.conversation_id, kept.request_id);
  EXPECT_EQ(*first, want);

  // A new conversation gets ids of its own.
  DevinConversation fresh;
  ASSERT_TRUE(build_request_body(Wire::Devin, p, &fresh).has_value());
  EXPECT_NE(fresh.conversation_id, kept.conversation_id);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
