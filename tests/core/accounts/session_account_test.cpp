// The session's effort, traits and account helpers.
#include "core/accounts/session_account.h"

#include <gtest/gtest.h>

#include "core/agent_session.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::EffortLevel;

// A [levels] ladder that makes the model accept exactly these levels.
uint64_t bits_of(std::initializer_list<EffortLevel> levels) {
  uint64_t b = ai::kTraitOwnList;
  for (EffortLevel l : levels) b |= uint64_t{1} << static_cast<unsigned>(l);
  return b;
}

TEST(SessionAccount, DefaultEffort) {
  EXPECT_EQ(default_effort_level("vendor/saffrine-1-pro"), EffortLevel::Max);
  EXPECT_EQ(default_effort_level("saffrine-2"), EffortLevel::High);
  EXPECT_EQ(default_effort_level("gpt-5"), EffortLevel::High);
}

TEST(SessionAccount, EffortIsClampedToWhatTheModelAccepts) {
  struct Case {
    EffortLevel wanted;
    uint64_t bits;
    EffortLevel want;
  };
  const Case cases[] = {
      {EffortLevel::High, bits_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::XHigh}),
       EffortLevel::XHigh},
      {EffortLevel::Max, bits_of({EffortLevel::Low, EffortLevel::High}), EffortLevel::High},
      {EffortLevel::Low, bits_of({EffortLevel::Medium, EffortLevel::High}), EffortLevel::Medium},
      {EffortLevel::Medium, bits_of({EffortLevel::Medium}), EffortLevel::Medium},
  };
  Settings s;
  for (const Case& c : cases) {
    s.effort = c.wanted;
    EXPECT_EQ(session_effort_level(s, "gpt-5", EffortLevel::High, c.bits), c.want)
        << static_cast<int>(c.wanted);
  }
  // The [efforts] entry of the model wins over the general level; the fallback comes last.
  s.effort = EffortLevel::Low;
  s.efforts = {{"gpt-5", EffortLevel::Medium}};
  const uint64_t all = bits_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::High});
  EXPECT_EQ(session_effort_level(s, "gpt-5", EffortLevel::High, all), EffortLevel::Medium);
  EXPECT_EQ(session_effort_level(Settings{}, "o3", EffortLevel::Low, all), EffortLevel::Low);
}

TEST(SessionAccount, ApplyingAChoiceResetsThePreviousModelsState) {
  vx::test::TempDir dir;
  vx::test::write_file(dir.path() / "settings.toml", "effort = \"low\"\n");
  AgentSession session;
  session.choice.model = "old";
  session.choice.account = "openai";
  session.request.learned_output_cap = 500;
  session.conversation.history.emplace_back();
  SwitchReport sel;
  sel.model = "gpt-5";
  sel.account = "openai/work";
  SwitchReport out = apply_model_choice(session, sel, dir.path());
  EXPECT_EQ(session.choice.model, "gpt-5");
  EXPECT_EQ(session.choice.account, "openai/work");
  EXPECT_EQ(session.request.learned_output_cap, 0u);
  EXPECT_EQ(session.conversation.history.size(), 1u);
  EXPECT_NE(session.choice.traits_flags, 0u);
  EXPECT_EQ(out.effort, session.choice.effort);
}

}  // namespace
}  // namespace vx::core
