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

TEST_F(RequestBodyTest, APieceBuiltBodySendsTheFlatBodysBytes) {
  // Every item's text replaced by an awkward one; at and past the threshold
  // the texts are spliced, below it they are not, and the bytes sent are the
  // flat body's whatever the wire. Past a megabyte a text is escaped by
  // several threads, once (the Anthropic wire) is enough for that.
  const size_t from = kSpliceTextFrom;
  const std::vector<Wire> all = {Wire::Anthropic, Wire::ChatCompletions, Wire::Gemini,
                                 Wire::Responses};
  struct Case {
    size_t bytes;
    std::vector<Wire> wires;
  } cases[] = {{from - 1, all}, {from, all}, {(1u << 20) + 3 * 1024 + 7, {Wire::Anthropic}}};
  uint32_t seed = 0;
  for (const Case& c : cases) {
    std::vector<Message> awkward = messages;
    for (Message& m : awkward)
      for (ContentItem& i : m.items)
        if (!i.text.empty()) i.text = fixture::awkward_text(c.bytes, ++seed);
    RequestParams q = p;
    q.messages = awkward;
    for (Wire wire : c.wires) {
      SCOPED_TRACE(testing::Message() << "wire " << int(wire) << ", texts of " << c.bytes);
      std::expected<std::string, BodyError> flat = build_request_body(wire, q, nullptr);
      std::expected<SplicedBody, BodyError> pieces = build_request_pieces(wire, q, nullptr);
      ASSERT_TRUE(flat && pieces);
      EXPECT_EQ(pieces->splices.empty(), c.bytes < from);
      EXPECT_EQ(pieces->size(), flat->size());
      EXPECT_TRUE(pieces->joined() == *flat);
    }
  }
}

TEST_F(RequestBodyTest, DevinBodiesAndOtherLongTextsAreNotSpliced) {
  // Only a message item's own text is held: a long system text is written in
  // place, and the Devin body is never spliced.
  std::string system = fixture::awkward_text(kSpliceTextFrom + 10);
  p.system = system;
  for (Wire wire : {Wire::Anthropic, Wire::Devin}) {
    DevinConversation devin{"c", "r"};
    std::expected<SplicedBody, BodyError> pieces = build_request_pieces(wire, p, &devin);
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(pieces->splices.empty());
    EXPECT_EQ(pieces->literal, *build_request_body(wire, p, &devin));
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
