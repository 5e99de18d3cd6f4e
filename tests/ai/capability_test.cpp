// The sources of a model's traits and the capability table's order.
#include "ai/capability.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

constexpr uint64_t kOff = 1, kLow = 2, kMed = 4, kHigh = 8, kXHigh = 16, kMax = 32;

TEST(CapabilityTest, TableRowsAndSources) {
  struct Case {
    std::string_view account, model;
    TraitsHints hints;
    uint8_t source;
    uint64_t flags;
  } cases[] = {
      {"openai", "gpt-5.5-pro-2026", {}, 3, kMed | kHigh | kXHigh | 0x100 | 0x80},
      {"openrouter", "openai/gpt-5.5", {}, 3, kOff | kLow | kMed | kHigh | kXHigh | 0x1C0},
      {"devin", "gpt-4o-mini", {}, 3, kOff | 0x80},
      {"antigravity", "claude-opus-4-8-high", {}, 3, kLow | kMed | kHigh | 0x180},
      {"claude-code-work", "opus", {}, 3, kLow | kMed | kHigh | kXHigh | kMax | 0x80},
      {"", "gpt-5.4@openai/work", {}, 3, kOff | kLow | kMed | kHigh | kXHigh | 0x1C0},
      {"x", "m", {.efforts = 0x80}, 1, 0x80},
      {"x", "gpt-5.4", {.ladder_found = true, .ladder = kLow | 0x80}, 0, kLow | 0x1C0},
  };
  for (const Case& c : cases) {
    ModelTraits t = resolve_model_traits(c.account, c.model, c.hints);
    EXPECT_EQ(t.source, c.source) << c.account << " " << c.model;
    EXPECT_EQ(t.flags, c.flags) << c.account << " " << c.model;
  }
}

TEST(CapabilityTest, NonReasoningRowStopsTheSearch) {
  // Row "deepseek-" matches first but is not definite: the effort rule decides.
  ModelTraits t = resolve_model_traits("deepseek", "deepseek-chat", {});
  EXPECT_EQ(t.source, 4);
  EXPECT_EQ(resolve_model_traits("claude-codex", "opus", {}).source, 4);
}

TEST(CapabilityTest, RefusedLevelsComeOutOfTableAnswersOnly) {
  TraitsHints h{.refused = kHigh, .refused_on = 1700000000};
  ModelTraits t = resolve_model_traits("anthropic", "claude-opus-4-8", h);
  EXPECT_EQ(t.source, 2);
  EXPECT_EQ(t.refused_level, EffortLevel::High);
  EXPECT_EQ(t.refused_on, 1700000000u);
  EXPECT_EQ(t.flags & kHigh, 0u);
  h.efforts = kHigh | kLow | 0x80;
  t = resolve_model_traits("anthropic", "claude-opus-4-8", h);
  EXPECT_EQ(t.source, 1);
  EXPECT_NE(t.flags & kHigh, 0u);
}

TEST(CapabilityTest, SplitAccountModel) {
  AccountModel a = split_account_model("", "gpt-5@openai/work");
  EXPECT_EQ(a.account, "openai/work");
  EXPECT_EQ(a.model, "gpt-5");
  a = split_account_model("anthropic", "x@other");
  EXPECT_EQ(a.account, "anthropic");
  a = split_account_model("antigravity/a", "gemini-3-pro-high");
  EXPECT_EQ(a.model, "gemini-3-pro");
}

}  // namespace
}  // namespace vx::ai
