// Gathering one request from the session: clearing, web tools, effort changes,
// output limits and the learned cap.
#include "core/turn/request/request_build.h"

#include <gtest/gtest.h>

#include "core/catalog/catalog.h"
#include "core/catalog/file_query.h"
#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

ai::Message user(std::string text) {
  return {ai::Role::User, {ai::ContentItem::make_text(std::move(text))}};
}

AgentSession chat_session() {
  AgentSession s;
  s.choice.account = "openai";
  s.choice.model = "gpt-4o";
  s.conversation.history.push_back(user("hi"));
  return s;
}

void add_call(AgentSession& s, std::string id, std::string name, size_t result_bytes) {
  s.conversation.history.push_back(
      {ai::Role::Assistant, {ai::ContentItem::make_tool_use(id, name, "{}")}});
  s.conversation.history.push_back(
      {ai::Role::User,
       {ai::ContentItem::make_tool_result(id, std::string(result_bytes, 'x'), false)}});
}

TEST(RequestBuildTest, OldToolResultsAreClearedInBatches) {
  struct Case {
    uint64_t threshold;
    bool cleared;
  } cases[] = {{0, false}, {51200, true}, {51204, false}};
  for (const Case& c : cases) {
    AgentSession s = chat_session();
    add_call(s, "a", "read", 51200);
    add_call(s, "t", "task", 60000);
    for (int i = 0; i < 4; ++i) add_call(s, "b" + std::to_string(i), "read", 100);
    s.request.clear_threshold = c.threshold;
    s.conversation.last_input_tokens = 51204;
    build_model_request(s, ai::Wire::ChatCompletions, nullptr);
    EXPECT_EQ(s.conversation.history[2].items[0].text == kClearedToolResult, c.cleared) << c.threshold;
    EXPECT_EQ(s.conversation.history[4].items[0].text.size(), 60000u);  // a task's result stays
    EXPECT_EQ(s.conversation.history[6].items[0].text.size(), 100u);    // too short to clear
    EXPECT_EQ(s.conversation.notices.size(), c.cleared ? 1u : 0u);
    if (c.cleared) {
      EXPECT_EQ(s.conversation.notices[0],
                "1 old tool results (≈13k tokens) were cleared from the context past 51k tokens "
                "of input: the model sees a placeholder in their place and runs a tool again "
                "should it need it — `/context clear off` stops it");
      // A later clearing adds to the totals without a second note.
      add_call(s, "c", "read", 60000);
      for (int i = 0; i < 3; ++i) add_call(s, "d" + std::to_string(i), "read", 100);
      build_model_request(s, ai::Wire::ChatCompletions, nullptr);
      EXPECT_EQ(s.conversation.notices.size(), 1u);
      EXPECT_EQ(s.conversation.cleared_count, 2u);
    }
  }
}

TEST(RequestBuildTest, OutputBudgetIsLoweredBySaffrineAndByTheLearnedCap) {
  AgentSession s = chat_session();
  s.choice.account = "saffrine";
  s.request.output_budget = 64000;
  build_model_request(s, ai::Wire::ChatCompletions, nullptr);
  EXPECT_EQ(s.request.output_budget, 32768u);
  EXPECT_EQ(s.request.request_output_limit, 32768u);

  test::TempDir dir;
  ModelCatalogInfo info;
  info.name = "gemini-3-pro";
  info.room = 8000;
  ASSERT_TRUE(write_model_catalog(dir.path(), "google", {info}, 1));
  AgentSession g;
  g.choice.account = "google";
  g.choice.model = "gemini-3-pro";
  g.choice.effort = ai::EffortLevel::Low;
  g.request.output_budget = 16000;
  g.choice.config_dir = dir.path();
  g.choice.catalog_query = catalog_file_query(dir.path());
  g.conversation.history.push_back(user("hi"));
  build_model_request(g, ai::Wire::Gemini, nullptr);
  EXPECT_EQ(g.request.learned_output_cap, 8000u);
  EXPECT_EQ(g.request.request_output_limit, 8000u);
  EXPECT_EQ(g.request.output_budget, 16000u - (16000u + 2048u - 8000u));
  // A cap that cannot lower the budget below 1024 leaves it.
  g.request.output_budget = 1024;
  g.request.learned_output_cap = 100;
  build_model_request(g, ai::Wire::Gemini, nullptr);
  EXPECT_EQ(g.request.output_budget, 1024u);
}

TEST(RequestBuildTest, TheSpeedTierIsTheOneTheCatalogQueryNames) {
  test::TempDir dir;
  ModelCatalogInfo info;
  info.name = "gpt-5";
  info.tiers = tier_bit("priority");
  ASSERT_TRUE(write_model_catalog(dir.path(), "openai", {info}, 1));
  struct Case {
    std::string_view setting;
    std::string_view tier;
    std::vector<std::string> notices;
  } cases[] = {
      {"priority", "priority", {}},
      {"ultrafast", "", {"the catalog names no speed tier `ultrafast` for gpt-5: it is not sent"}},
  };
  for (const Case& c : cases) {
    AgentSession s = chat_session();
    s.choice.model = "gpt-5";
    s.request.speed_tier_setting = c.setting;
    s.choice.catalog_query = catalog_file_query(dir.path());
    build_model_request(s, ai::Wire::Responses, nullptr);
    EXPECT_EQ(s.request.speed_tier, c.tier) << c.setting;
    EXPECT_EQ(s.conversation.notices, c.notices) << c.setting;
  }
}

TEST(RequestBuildTest, TheBodyBufferShrinksOnlyPastOneMebibyte) {
  AgentSession s = chat_session();
  std::string spent;
  spent.reserve(2 * 1024 * 1024);
  std::string body = build_model_request(s, ai::Wire::ChatCompletions, nullptr, std::move(spent));
  EXPECT_LT(body.capacity(), 1024u * 1024u);
  EXPECT_TRUE(body.starts_with("{"));
  AgentSession c = chat_session();
  EXPECT_TRUE(build_model_request(c, ai::Wire::Cursor, nullptr).empty());
}

TEST(RequestBuildTest, ProviderSearchOrTheWebSearchTool) {
  struct Case {
    std::string_view model;
    bool rule_names_tool;
    bool provider;
  } cases[] = {{"gpt-5-mini", false, true}, {"o3-mini", false, false}, {"gpt-5", true, false}};
  for (const Case& c : cases) {
    // The project's rule file, read by the request itself.
    test::TempDir project;
    test::write_file(project.path() / ".vexmoor/permissions.toml",
                     c.rule_names_tool ? "ask = [\"web_search\"]\n" : "deny = [\"bash(rm *)\"]\n");
    AgentSession s = chat_session();
    s.services.permit = std::make_shared<permit::PermitState>(
        permit::new_permit_state(PermissionMode::Ask, project.path().string(), std::nullopt));
    s.choice.model = c.model;
    s.tooling.web = WebAccess{1};
    s.tooling.search_automatic = s.tooling.official_host = s.tooling.offers_web_search =
        s.tooling.offers_web_fetch = true;
    EXPECT_EQ(use_provider_web_search(s, ai::Wire::Responses), c.provider) << c.model;
    web_tool_specs(s, ai::Wire::Responses);
    bool has_tool = std::any_of(s.tooling.builtin_tools.begin(), s.tooling.builtin_tools.end(),
                                [](const ai::ToolSpec& t) { return t.name == "web_search"; });
    EXPECT_EQ(has_tool, !c.provider) << c.model;
    EXPECT_EQ(s.tooling.builtin_tools.front().name, "web_fetch");
  }
}

TEST(RequestBuildTest, NewerClaudeModelsKeepTheirEffortChanges) {
  AgentSession s;
  s.choice.account = "anthropic";
  s.choice.model = "claude-opus-5";
  s.choice.effort = ai::EffortLevel::High;
  s.conversation.history.push_back(user("hi"));
  build_model_request(s, ai::Wire::Anthropic, nullptr);
  EXPECT_EQ(s.choice.base_effort, ai::EffortLevel::High);
  EXPECT_TRUE(s.conversation.effort_changes.empty());
  s.conversation.history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("ok")}});
  s.conversation.history.push_back(user("more"));
  s.choice.effort = ai::EffortLevel::Low;
  build_model_request(s, ai::Wire::Anthropic, nullptr);
  ASSERT_EQ(s.conversation.effort_changes.size(), 1u);
  EXPECT_EQ(s.conversation.effort_changes[0].index, 2u);
  EXPECT_EQ(s.conversation.effort_changes[0].level, ai::EffortLevel::Low);
  EXPECT_EQ(s.choice.base_effort, ai::EffortLevel::High);
  // An older model drops the record.
  s.choice.model = "claude-opus-4-8";
  build_model_request(s, ai::Wire::Anthropic, nullptr);
  EXPECT_TRUE(s.conversation.effort_changes.empty());
  EXPECT_FALSE(s.choice.base_effort.has_value());
}

}  // namespace
}  // namespace vx::core
