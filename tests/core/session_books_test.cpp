#include "core/session_books.h"

#include <gtest/gtest.h>

#include "core/agent_session.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(SessionBooks, TaskCallIdsInOrder) {
  std::vector<ai::Message> history(2);
  history[0].role = ai::Role::Assistant;
  history[0].items = {ai::ContentItem::make_tool_use("t1", "task", "{}"),
                      ai::ContentItem::make_tool_use("b1", "bash", "{}"),
                      ai::ContentItem::make_text("task")};
  history[1].role = ai::Role::Assistant;
  history[1].items = {ai::ContentItem::make_tool_result("t1", "task", false),
                      ai::ContentItem::make_tool_use("t2", "task", "{}"),
                      ai::ContentItem::make_tool_use("t3", "Task", "{}")};
  EXPECT_EQ(task_call_ids(history), (std::vector<std::string_view>{"t1", "t2"}));
  EXPECT_TRUE(task_call_ids(std::span(history).subspan(2)).empty());
}

TEST(SessionBooks, WebSpecsDroppedOthersKeepOrder) {
  std::vector<ai::ToolSpec> specs = {{"web_search", "", ""},
                                     {"read", "", ""},
                                     {"web_fetch", "", ""},
                                     {"web_search", "", ""},
                                     {"bash", "", ""}};
  drop_web_tool_specs(specs);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].name, "read");
  EXPECT_EQ(specs[1].name, "bash");
}

TEST(SessionBooks, AnotherAccountForgetsTheWindowTheSameKeepsIt) {
  AgentSession s;
  s.choice.account = "openai";
  s.request.context_window = {true, 400000, 80, true, false, true};
  set_session_account(s, "openai");
  EXPECT_TRUE(s.request.context_window.known);
  EXPECT_EQ(s.request.context_window.window, 400000u);
  set_session_account(s, "openai/work");
  EXPECT_EQ(s.choice.account, "openai/work");
  EXPECT_FALSE(s.request.context_window.known);
  EXPECT_EQ(s.request.context_window.window, 0u);
  EXPECT_EQ(s.request.context_window.compact_at, 0u);
  EXPECT_FALSE(s.request.context_window.probed);
}

struct CountedQuery final : CatalogQuery {
  explicit CountedQuery(int& alive) : alive(alive) { ++alive; }
  ~CountedQuery() override { --alive; }
  std::optional<ModelCatalogInfo> model_info(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::string service_tier(std::string_view, std::string_view, std::string_view) const override {
    return {};
  }
  std::optional<bool> takes_images(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  int& alive;
};

TEST(SessionBooks, ANewCatalogHookDropsTheOldOne) {
  AgentSession s;
  int alive = 0;
  set_catalog_hook(s, std::make_shared<CountedQuery>(alive));
  set_catalog_hook(s, std::make_shared<CountedQuery>(alive));
  EXPECT_EQ(alive, 1);
  set_catalog_hook(s, nullptr);
  EXPECT_EQ(alive, 0);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
