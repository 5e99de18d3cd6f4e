// Model traits: effort sets, clamping, output allowances, windows, Claude names.
#include "ai/traits.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

using L = EffortLevel;
const EffortSet kAll = EffortSet::of({L::Off, L::Low, L::Medium, L::High, L::XHigh, L::Max});

TEST(Traits, ModelEfforts) {
  struct Case {
    std::string_view model;
    uint64_t flags;
    EffortSet want;
  } cases[] = {
      {"anthropic/claude-opus-4-8", 0, kAll},
      {"sonnet", 0, EffortSet::of({L::Low, L::Medium, L::High, L::XHigh, L::Max})},
      {"haiku", 0, EffortSet::of({L::Off, L::Low, L::Medium, L::High})},
      {"gpt-4o-mini", 0, EffortSet::of({L::Off})},
      {"saffrine-1-flash", 0, EffortSet::of({L::Low, L::High, L::Max})},
      {"saffrine-1-flash", 0x80, EffortSet::of({L::Low, L::High, L::Max})},
      {"anything", 0x80, EffortSet::of({L::Off})},
      {"anything", 0x80 | 0x02 | 0x20, EffortSet::of({L::Low, L::Max})},
      {"opus[1m]", 0, kAll},
  };
  for (const Case& c : cases) EXPECT_EQ(model_efforts(c.model, c.flags), c.want) << c.model;
}

TEST(Traits, ClampAndNext) {
  EffortSet low_to_max = EffortSet::of({L::Low, L::Medium, L::High, L::XHigh, L::Max});
  EffortSet lhm = EffortSet::of({L::Low, L::High, L::Max});
  EXPECT_EQ(clamp_effort(L::High, low_to_max), L::High);
  EXPECT_EQ(clamp_effort(L::High, EffortSet::of({L::Low, L::XHigh})), L::XHigh);
  EXPECT_EQ(clamp_effort(L::Medium, lhm), L::Low);
  EXPECT_EQ(clamp_effort(L::Off, lhm), L::Low);
  EXPECT_EQ(clamp_effort(L::Max, EffortSet::of({L::Off, L::Low, L::Medium, L::High})), L::High);
  EXPECT_EQ(clamp_effort(L::High, EffortSet{}), L::Off);
  EXPECT_EQ(next_effort(L::Max, kAll), L::Off);
  EXPECT_EQ(next_effort(L::Medium, lhm), L::Low);
  EXPECT_EQ(next_effort(L::Low, lhm), L::High);
}

TEST(Traits, OutputBudgets) {
  EXPECT_EQ(output_token_budget("claude-opus-5", 32000, L::Max, 0), 65536u);
  EXPECT_EQ(output_token_budget("gpt-5.5", 32000, L::Max, 0), 56576u);
  EXPECT_EQ(output_token_budget("gpt-5.5", 100000, L::Off, 0), 65536u);
  EXPECT_EQ(output_token_budget("google/gemini-4-argon-preview", 32000, L::Max, 0xA0), 1048576u);
  EXPECT_EQ(output_token_budget("x", 0xFFFFFFF0u, L::Max, 0), 65536u);

  EXPECT_EQ(anthropic_max_tokens("claude-opus-4-8", 32000, L::XHigh, 0), 96000u);
  EXPECT_EQ(anthropic_max_tokens("claude-opus-4-8", 32000, L::Max, 0), 128000u);
  EXPECT_EQ(anthropic_max_tokens("claude-opus-4-8", 32000, L::High, 0), 56576u);
  EXPECT_EQ(anthropic_max_tokens("claude-3-7-sonnet", 32000, L::High, 0), 56576u);
  EXPECT_EQ(anthropic_max_tokens("claude-3-7-sonnet", 32000, L::Max, 0), 64000u);
  EXPECT_EQ(anthropic_max_tokens("claude-opus-5", 32000, L::Off, 0), 34048u);
  EXPECT_EQ(anthropic_max_tokens("claude-3-5-haiku", 32000, L::Off, 0), 32000u);
  EXPECT_EQ(anthropic_max_tokens("haiku", 32000, L::Medium, 0), 40192u);
  EXPECT_EQ(anthropic_max_tokens("sonnet", 200000, L::High, 0), 128000u);
}

TEST(Traits, ContextWindows) {
  EXPECT_EQ(context_window_for("xiaomi-sgp", "mimo-v2.5@xiaomi-sgp"), 1000000u);
  EXPECT_EQ(context_window_for("openai/work", "gpt-5"), 400000u);
  EXPECT_EQ(context_window_for("openai", "gpt-5-mini"), std::nullopt);
  EXPECT_EQ(context_window_for("claude-code", "claude-sonnet-5[1m]"), 1000000u);
  EXPECT_EQ(context_window_for("claude-code", "claude-sonnet-50"), std::nullopt);
  EXPECT_EQ(context_window_for("meta-x", "muse-spark-1.2"), 1048576u);
  EXPECT_EQ(context_window_for("openaix", "gpt-5"), std::nullopt);
}

TEST(Traits, NamesAndSuffixes) {
  EXPECT_EQ(split_effort_suffix("deepseek-v4-flash"),
            std::pair(std::string_view("deepseek-v4-flash"), L::None));
  EXPECT_EQ(split_effort_suffix("model-high"), std::pair(std::string_view("model"), L::High));
  EXPECT_EQ(split_effort_suffix("x-HIGH"), std::pair(std::string_view("x-HIGH"), L::None));
  EXPECT_EQ(split_effort_suffix("gpt-5.5-xhigh"), std::pair(std::string_view("gpt-5.5"), L::XHigh));
  EXPECT_EQ(split_effort_suffix("m-off"), std::pair(std::string_view("m-off"), L::None));

  EXPECT_TRUE(is_non_reasoning_model("gpt-5-high-fast"));
  EXPECT_FALSE(is_non_reasoning_model("gpt-5-fast"));
  EXPECT_FALSE(is_non_reasoning_model("gemini-2.5-pro"));
  EXPECT_TRUE(is_non_reasoning_model("google/gemini-2.0-flash"));

  auto v = [](std::string_view m) {
    auto r = claude_version(m);
    return r ? std::pair(r->major, r->minor) : std::pair(0u, 0u);
  };
  EXPECT_EQ(v("claude-sonnet-4-5"), std::pair(4u, 5u));
  EXPECT_EQ(v("claude-3-7-sonnet"), std::pair(3u, 7u));
  EXPECT_EQ(v("claude-opus-4-20250514"), std::pair(4u, 0u));
  EXPECT_EQ(v("claude-opus-4-8[1m]"), std::pair(4u, 8u));
  EXPECT_EQ(v("claude-sonnet"), std::pair(4294967295u, 0u));
  EXPECT_FALSE(claude_version("glm-5.3"));

  for (auto m : {"claude-opus-4-8", "claude-opus-4.8", "claude-opus-5", "x/claude-opus-4-8[1m]"})
    EXPECT_TRUE(is_claude_opus_4_8_or_later(m)) << m;
  for (auto m : {"claude-opus-4-7", "claude-opus-4", "claude-opus-4-20250514", "claude-sonnet-5"})
    EXPECT_FALSE(is_claude_opus_4_8_or_later(m)) << m;

  EXPECT_EQ(claude_alias("opus[1m]"), "opus");
  EXPECT_EQ(claude_alias("[1m]"), std::nullopt);
  EXPECT_EQ(claude_alias("anthropic/sonnet"), "sonnet");
  EXPECT_EQ(claude_alias("sonnets"), std::nullopt);
  EXPECT_EQ(parse_version_number("+4"), 4u);
  EXPECT_EQ(parse_version_number("+"), std::nullopt);
  EXPECT_EQ(parse_version_number("123"), std::nullopt);
  EXPECT_EQ(parse_effort("High"), L::None);
}

}  // namespace
}  // namespace vx::ai
