// What a live session tells the front ends about itself.
#include "core/session_facts.h"

#include <gtest/gtest.h>

#include "core/turn/reply_markers.h"
#include "core/worker/context_rows.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(SessionFacts, SystemPartsSplitTheSystemText) {
  AgentSession s;
  s.conversation.system = std::string(5000, 's');
  EXPECT_EQ(system_parts(s), (std::vector<ContextRow>{{"instructions", 0, 5000, 0}}));

  s.conversation.system += kFollowUpsInstruction;
  s.conversation.system.resize(5000);
  s.conversation.system_parts = {{"follow-ups", 238}, {"skills", 0}};
  s.tooling.builtin_tools = {{"read", "Read.", "{}"}};
  s.tooling.provider_tools = {{"task", "Run.", "{\"a\":1}"}};
  EXPECT_EQ(system_parts(s), (std::vector<ContextRow>{{"instructions", 0, 4762, 0},
                                                      {"follow-ups", 0, 238, 0},
                                                      {"tools", 2, 4 + 5 + 2 + 4 + 4 + 7, 0}}));
  s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hi")}});
  EXPECT_GT(measure_context_parts(s).size(), 3u);
  EXPECT_EQ(tool_name_list(s), (std::vector<std::pair<std::string, std::string>>{
                                   {"read", "Read."}, {"task", "Run."}}));
}

// An image or a document whose data went to the model is counted in tokens, not by the
// bytes of its name: the context rows and their estimate carry them.
TEST(SessionFacts, SentAttachmentsCountTheirTokens) {
  AgentSession s;
  ai::ContentItem image;
  image.kind = ai::ItemKind::Image;
  image.name = "shot.png";
  image.width = 1500;
  image.height = 1500;
  ai::ContentItem pdf;
  pdf.kind = ai::ItemKind::Document;
  pdf.name = "spec.pdf";
  pdf.pages = 3;
  image.data = pdf.data = std::make_shared<const std::string>("bytes");
  s.conversation.history.push_back(
      {ai::Role::User, {image, pdf, ai::ContentItem::make_text("hi")}});
  const std::vector<ContextRow> rows = measure_context_parts(s);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), (ContextRow{"attachments", 2, 0, 1600 + 3 * 2000}));
  EXPECT_GE(estimate_context(s, context_rows(s)).tokens, 1600u + 3 * 2000);
}

TEST(SessionFacts, ChoiceTextAndClearingStatus) {
  AgentSession s;
  s.choice.model = "m1";
  EXPECT_EQ(model_choice_text(s), "m1");
  s.choice.account = "anthropic/work";
  EXPECT_EQ(model_choice_text(s), "m1@anthropic/work");
  s.request.clear_threshold = 50000;
  s.conversation.server_cleared_count = 3;
  s.conversation.server_cleared_tokens = 900;
  EXPECT_EQ(server_clearing_status(s), (ClearingStatus{50000, 3, 900}));
  s.request.clear_threshold = 0;
  EXPECT_FALSE(server_clearing_status(s));
  s.request.clear_threshold = 50000;
  s.choice.account = "anthropic-proxy";
  EXPECT_FALSE(server_clearing_status(s));
}

}  // namespace
}  // namespace vx::core
