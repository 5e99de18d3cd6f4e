// Installing a new history in a live session.
#include "core/turn/conversation_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/permit/state.h"
#include "core/toolset/services.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::ContentItem;
using ai::Message;

Message user(std::string text) {
  return {ai::Role::User, {ContentItem::make_text(std::move(text))}};
}
Message answer(std::string text) {
  return {ai::Role::Assistant, {ContentItem::make_text(std::move(text))}};
}

TEST(ConversationReset, RepairsCallIdsAndArguments) {
  std::vector<Message> h{user("a"),
                         answer("b"),
                         user("c"),
                         {ai::Role::Assistant,
                          {ContentItem::make_tool_use("", "read", "[1]"),
                           ContentItem::make_tool_use("kept", "read", "{\"a\":1} more"),
                           ContentItem::make_tool_use("", "read", "{\"a\":")}},
                         {ai::Role::User,
                          {ContentItem::make_tool_result("", "r1", false),
                           ContentItem::make_tool_result("", "r2", false),
                           ContentItem::make_tool_result("", "r3", false)}},
                         {ai::Role::Assistant,
                          {ContentItem::make_tool_use("x", "bash", " {\"c\":\"ls\"}\n"),
                           ContentItem::make_tool_use("y", "todo", "")}}};
  AgentSession s;
  replace_history(s, std::move(h));
  const auto& calls = s.conversation.history[3].items;
  EXPECT_EQ(calls[0].id, "call_3_0");
  EXPECT_EQ(calls[1].id, "kept");
  EXPECT_EQ(calls[2].id, "call_3_2");
  const auto& results = s.conversation.history[4].items;
  EXPECT_EQ(results[0].id, "call_3_0");
  EXPECT_EQ(results[1].id, "call_3_2");
  EXPECT_EQ(results[2].id, "");
  for (const auto& c : calls) EXPECT_EQ(c.arguments, "{}");
  EXPECT_EQ(s.conversation.history[5].items[0].arguments, " {\"c\":\"ls\"}\n");
  EXPECT_EQ(s.conversation.history[5].items[1].arguments, "");
}

TEST(ConversationReset, CountsTurnsThatLeftAndForgetsTheOldHistory) {
  AgentSession s;
  for (int i = 0; i < 10; ++i) {
    s.conversation.history.push_back(user("turn " + std::to_string(i)));
    s.conversation.history.push_back(answer("ok"));
  }
  s.conversation.pending_notes = {"note"};
  s.conversation.failures.reset();
  s.conversation.server_cleared_count = 4;
  replace_history(
      s, {user("summary of earlier turns"), answer("ok"), user("t1"), answer("ok"), user("t2")});
  EXPECT_EQ(s.conversation.person_messages_folded, 8u);
  EXPECT_TRUE(s.conversation.history_starts_with_summary);
  EXPECT_TRUE(s.conversation.pending_notes.empty());
  ASSERT_TRUE(s.conversation.failures.has_value());
  EXPECT_EQ(s.conversation.server_cleared_count, 0u);

  // Folding again counts from the second message: the summary is not a turn.
  replace_history(s, {user("newer summary"), user("t2")});
  EXPECT_EQ(s.conversation.person_messages_folded, 9u);
  replace_history(s, {});
  EXPECT_FALSE(s.conversation.history_starts_with_summary);
}

// A new history keeps what outlives it (the system text and its parts, the
// person's notices, the known web addresses); every count and list kept per
// history starts over.
TEST(ConversationReset, ReplacingTheHistoryKeepsOnlyWhatOutlivesIt) {
  AgentSession s;
  Conversation& c = s.conversation;
  c.system = "be brief";
  c.system_parts = {{"rules", 3}};
  c.notices = {"for the person"};
  c.known_urls = {"https://example.com/"};
  c.history = {user("a"), answer("ok")};
  c.last_input_tokens = 7;
  c.cleared_count = 1;
  c.cleared_tokens = 2;
  c.server_cleared_tokens = 3;
  c.effort_changes = {{1, ai::EffortLevel::Low}};
  c.tool_items = {ContentItem::make_text("image")};
  c.memory_told = {{0, "key"}};
  c.repeated_calls = {{1, 2}};
  c.given_instructions = {"AGENTS.md"};
  c.warned_peers = {"sid"};
  s.request.compaction_due = true;

  replace_history(s, {user("summary")});
  EXPECT_EQ(c.system, "be brief");
  EXPECT_EQ(c.system_parts.size(), 1u);
  EXPECT_EQ(c.notices, std::vector<std::string>{"for the person"});
  EXPECT_EQ(c.known_urls, std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(c.history.size(), 1u);
  EXPECT_EQ(c.last_input_tokens + c.cleared_count + c.cleared_tokens + c.server_cleared_tokens, 0u);
  EXPECT_TRUE(c.effort_changes.empty());
  EXPECT_TRUE(c.tool_items.empty());
  EXPECT_TRUE(c.memory_told.empty());
  EXPECT_TRUE(c.repeated_calls.empty());
  EXPECT_TRUE(c.given_instructions.empty());
  EXPECT_TRUE(c.warned_peers.empty());
  EXPECT_FALSE(s.request.compaction_due);
}

class FakeTodo : public TodoService {
 public:
  Answer update(std::string_view, platform::MonoTime) override { return {}; }
  void mark_history_replaced() override { ++replaced; }
  void reset_for_new_conversation() override { ++resets; }
  int replaced = 0;
  int resets = 0;
};

TEST(ConversationReset, ResetStartsTheConversationOver) {
  AgentSession s;
  auto todo = std::make_shared<FakeTodo>();
  s.services.todo_list = todo;
  s.services.permit = std::make_shared<permit::PermitState>();
  std::vector<std::string> urls;
  s.services.remember_web_url = [&](std::string_view u) { urls.emplace_back(u); };
  s.services.permit->kind_grants = {"bash"};
  s.conversation.person_messages_folded = 5;
  reset_todo_state(s, {user("read https://example.com/a, then (http://x.org/b)."), answer("ok")});
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.com/a", "http://x.org/b"}));
  EXPECT_TRUE(s.services.permit->kind_grants.empty());
  EXPECT_FALSE(s.conversation.history_starts_with_summary);
  EXPECT_EQ(s.conversation.person_messages_folded, 0u);
  EXPECT_EQ(todo->replaced, 1);
  EXPECT_EQ(todo->resets, 1);
}

}  // namespace
}  // namespace vx::core
