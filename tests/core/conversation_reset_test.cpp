// Installing a new history in a live session.
#include "core/conversation_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/permit/state.h"
#include "core/tool_services.h"

namespace vx::core {
namespace {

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
  const auto& calls = s.history[3].items;
  EXPECT_EQ(calls[0].id, "call_3_0");
  EXPECT_EQ(calls[1].id, "kept");
  EXPECT_EQ(calls[2].id, "call_3_2");
  const auto& results = s.history[4].items;
  EXPECT_EQ(results[0].id, "call_3_0");
  EXPECT_EQ(results[1].id, "call_3_2");
  EXPECT_EQ(results[2].id, "");
  for (const auto& c : calls) EXPECT_EQ(c.arguments, "{}");
  EXPECT_EQ(s.history[5].items[0].arguments, " {\"c\":\"ls\"}\n");
  EXPECT_EQ(s.history[5].items[1].arguments, "");
}

TEST(ConversationReset, CountsTurnsThatLeftAndForgetsTheOldHistory) {
  AgentSession s;
  for (int i = 0; i < 10; ++i) {
    s.history.push_back(user("turn " + std::to_string(i)));
    s.history.push_back(answer("ok"));
  }
  s.pending_notes = {"note"};
  s.failures.reset();
  s.server_cleared_count = 4;
  replace_history(
      s, {user("summary of earlier turns"), answer("ok"), user("t1"), answer("ok"), user("t2")});
  EXPECT_EQ(s.person_messages_folded, 8u);
  EXPECT_TRUE(s.history_starts_with_summary);
  EXPECT_TRUE(s.pending_notes.empty());
  ASSERT_TRUE(s.failures.has_value());
  EXPECT_EQ(s.server_cleared_count, 0u);

  // Folding again counts from the second message: the summary is not a turn.
  replace_history(s, {user("newer summary"), user("t2")});
  EXPECT_EQ(s.person_messages_folded, 9u);
  replace_history(s, {});
  EXPECT_FALSE(s.history_starts_with_summary);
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
  s.todo_list = todo;
  s.permit = std::make_shared<permit::PermitState>();
  std::vector<std::string> urls;
  s.remember_web_url = [&](std::string_view u) { urls.emplace_back(u); };
  s.permit->kind_grants = {"bash"};
  s.person_messages_folded = 5;
  reset_todo_state(s, {user("read https://example.com/a, then (http://x.org/b)."), answer("ok")});
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.com/a", "http://x.org/b"}));
  EXPECT_TRUE(s.permit->kind_grants.empty());
  EXPECT_FALSE(s.history_starts_with_summary);
  EXPECT_EQ(s.person_messages_folded, 0u);
  EXPECT_EQ(todo->replaced, 1);
  EXPECT_EQ(todo->resets, 1);
}

}  // namespace
}  // namespace vx::core
