#include <gtest/gtest.h>

#include "ai/capability.h"
#include "core/agent_session.h"
#include "core/claude_code/child.h"
#include "core/claude_code/models.h"
#include "core/limits/limits_switch.h"
#include "core/accounts/model_switch.h"
#include "core/limits/pools.h"
#include "core/accounts/session_account.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

const std::vector<ClaudeModel> kModels = {{"opus", "Opus", "Most able"},
                                          {"claude-x-9", "X \"nine\"", ""}};

TEST(ClaudeModelsCache, WrittenListReadsBackForItsAccountOnly) {
  test::TempDir dir;
  EXPECT_EQ(claude_models_cache_path(dir.path(), "claude-code"),
            dir.path() / "claude-models" / "636c617564652d636f6465.json");
  EXPECT_FALSE(claude_models_cache_path(dir.path(), "openai"));
  EXPECT_EQ(write_claude_models_cache(dir.path(), "openai", kModels),
            "invalid Claude Code account");

  ASSERT_EQ(write_claude_models_cache(dir.path(), "claude-code/w", kModels), std::nullopt);
  EXPECT_EQ(read_claude_models_cache(dir.path(), "claude-code/w"), kModels);
  EXPECT_FALSE(read_claude_models_cache(dir.path(), "claude-code/v"));

  // A file holding another account's list, another version, a flawed list or trailing text
  // is not read.
  const fs::path path = *claude_models_cache_path(dir.path(), "claude-code/w");
  for (std::string_view bad :
       {R"({"version":1,"account":"claude-code/v","models":[]})",
        R"({"version":2,"account":"claude-code/w","models":[]})",
        R"({"version":1,"account":"claude-code/w","models":[{"value":"-x"}]})",
        R"({"version":1,"account":"claude-code/w","models":[{"value":"a"},{"value":"a"}]})",
        R"({"version":1,"account":"claude-code/w","models":[]} x)"}) {
    test::write_file(path, bad);
    EXPECT_FALSE(read_claude_models_cache(dir.path(), "claude-code/w")) << bad;
  }
  test::write_file(path, R"( {"version":1,"account":"claude-code/w","models":[]} )");
  EXPECT_EQ(read_claude_models_cache(dir.path(), "claude-code/w"), std::vector<ClaudeModel>{});
}

TEST(ClaudeModelsCache, CardThreadSettlesAPendingEntryOnce) {
  test::TempDir dir;
  ASSERT_EQ(write_claude_models_cache(dir.path(), "claude-code/card", kModels), std::nullopt);
  EXPECT_EQ(catalog_claude_models(dir.path(), "claude-code/card").state, ClaudeListState::Unknown);
  catalog_add_pending(dir.path() / "", "claude-code/card");
  EXPECT_EQ(catalog_claude_models(dir.path(), "claude-code/card").state, ClaudeListState::Pending);

  int cards = 0;
  model_card_thread(dir.path(), "claude-code/card", [&] { ++cards; });
  EXPECT_EQ(cards, 1);
  ClaudeCatalogEntry e = catalog_claude_models(dir.path(), "claude-code/card");
  ASSERT_EQ(e.state, ClaudeListState::Settled);
  EXPECT_EQ(*e.models, kModels);

  // A filled entry is left as it is.
  fs::remove_all(dir.path() / "claude-models");
  model_card_thread(dir.path(), "claude-code/card", {});
  EXPECT_EQ(catalog_claude_models(dir.path(), "claude-code/card").models, e.models);

  catalog_add_pending(dir.path(), "claude-code/none");
  model_card_thread(dir.path(), "claude-code/none", {});
  EXPECT_EQ(catalog_claude_models(dir.path(), "claude-code/none").state,
            ClaudeListState::SettledNone);
}

TEST(ClaudeModelsSwitch, OffersModelReadsTheLiveListThenTheCache) {
  test::TempDir dir;
  set_pools_dir(dir.path());
  ASSERT_EQ(write_claude_models_cache(dir.path(), "claude-code/cached", kModels), std::nullopt);
  EXPECT_TRUE(offers_model("claude-code/cached", "claude-x-9"));
  EXPECT_FALSE(offers_model("claude-code/cached", "claude-y"));
  add_live_claude_models("claude-code/live",
                         std::make_shared<const std::vector<ClaudeModel>>(
                             std::vector<ClaudeModel>{{"claude-y", "", ""}}),
                         77);
  EXPECT_TRUE(offers_model("claude-code/live", "claude-y"));
  EXPECT_FALSE(offers_model("claude-code/live", "claude-x-9"));
  drop_live_claude_models(77);
  EXPECT_FALSE(offers_model("claude-code/live", "claude-y"));
  set_pools_dir(std::nullopt);
}

TEST(ClaudeModelsSwitch, FallbackPassesOverSignedOutClaudeCodeAccounts) {
  LimitSwitch ls;
  ls.chain = {"a@deepseek", "opus@claude-code/w", "b@kimi"};
  // A sign-in failure remembered for the account, until its credential file changes.
  test::TempDir dir;
  test::write_file(dir.path() / ".credentials.json", "{}");
  claude_code::ClaudeSettings s;
  s.launch.program = "claude-w";
  s.account_label = "claude-code/w";
  s.watched_paths = {(dir.path() / ".credentials.json").string()};
  claude_code::remember_sign_in_failure(s, claude_code::not_logged_in_failure());
  EXPECT_TRUE(claude_code::claude_account_signed_out("claude-code/w"));
  EXPECT_FALSE(claude_code::claude_account_signed_out("claude-code"));
  auto next = next_fallback_choice(ls, "a", "deepseek", {}, 1000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "b@kimi");
  EXPECT_FALSE(claude_code::forget_stale_sign_in_failure(s.launch));
  test::write_file(dir.path() / ".credentials.json", "{\"signed\":1}");
  EXPECT_TRUE(claude_code::forget_stale_sign_in_failure(s.launch));
  EXPECT_FALSE(claude_code::remembered_sign_in_failure(s.launch));
  EXPECT_FALSE(claude_code::claude_account_signed_out("claude-code/w"));
  next = next_fallback_choice(ls, "a", "deepseek", {}, 1000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "opus@claude-code/w");
}

TEST(ClaudeModelsSwitch, AntigravityEffortsComeFromTheProgramsList) {
  test::TempDir dir;
  const uint64_t low_only = 0x02 | ai::kTraitOwnList;
  agy_models_settle(dir.path(), std::make_shared<const std::vector<AgyModel>>(
                                    std::vector<AgyModel>{{"mystery-9", "", low_only}}));
  EXPECT_EQ(agy_models_for_home(dir.path()).state, ClaudeListState::Settled);
  AgentSession session;
  SwitchReport sel;
  sel.model = "mystery-9-high";
  sel.account = "antigravity";
  const SwitchReport out = apply_model_choice(session, sel, dir.path());
  EXPECT_EQ(session.choice.model, "mystery-9");
  EXPECT_EQ(session.choice.traits_flags, low_only);
  EXPECT_EQ(out.effort, ai::EffortLevel::Low);

  test::TempDir other;
  EXPECT_EQ(agy_models_for_home(other.path()).state, ClaudeListState::Unknown);
  apply_model_choice(session, sel, other.path());
  EXPECT_NE(session.choice.traits_flags, low_only);
}

}  // namespace
}  // namespace vx::core
