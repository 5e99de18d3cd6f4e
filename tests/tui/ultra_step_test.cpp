// The ultra cycle's step at turn end, fed the answers a model would give.
#include "tui/app/ultra_step.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

UltraTurn good(std::string_view answer) {
  return UltraTurn{answer, true, false, false};
}

TEST(UltraStep, PhaseOneReadsTheAnswersLines) {
  struct Case {
    std::string answer;
    bool small_task;
    bool person_waits;
    std::uint8_t phase;
    bool waiting;
    bool reminder;
    std::string notice;
  };
  const Case cases[] = {
      {"All reviewed.\nULTRA: done", false, false, 0, false, false, "◇ ultra · done"},
      {"Which one?\nULTRA: wait", false, false, 0, true, false, ""},
      {"No line at all.", false, false, 1, false, true, ""},
      {"No line at all.", false, true, 0, true, false, ""},
      {"ULTRA: goal\nGOAL: tests pass\nCHECK: make test", true, false, 0, false, false,
       "◇ ultra · a small task: no goal opens from it"},
  };
  for (const Case& c : cases) {
    UltraCycle cycle;
    cycle.on = true;
    cycle.phase = 1;
    cycle.small_task = c.small_task;
    UltraTurn turn = good(c.answer);
    turn.person_waits = c.person_waits;
    keep_ultra_answer(cycle, turn);
    const UltraStepResult r = ultra_step(cycle, turn);
    EXPECT_EQ(cycle.phase, c.phase) << c.answer;
    EXPECT_EQ(cycle.waiting_for_person, c.waiting) << c.answer;
    EXPECT_EQ(cycle.pending_prompt.has_value(), c.reminder) << c.answer;
    if (c.notice.empty()) {
      EXPECT_TRUE(r.notices.empty()) << c.answer;
    } else {
      ASSERT_EQ(r.notices.size(), 1u) << c.answer;
      EXPECT_EQ(r.notices[0].first, c.notice);
    }
  }
}

TEST(UltraStep, TheReminderIsGivenOnce) {
  UltraCycle cycle;
  cycle.phase = 1;
  keep_ultra_answer(cycle, good("nothing"));
  (void)ultra_step(cycle, good("nothing"));
  ASSERT_TRUE(cycle.pending_prompt);
  EXPECT_NE(cycle.pending_prompt->find("ended without an `ULTRA:` line"), std::string::npos);
  cycle.pending_prompt.reset();  // the reminder turn ran
  keep_ultra_answer(cycle, good("still nothing"));
  (void)ultra_step(cycle, good("still nothing"));
  EXPECT_EQ(cycle.phase, 0);
  EXPECT_FALSE(cycle.pending_prompt);
}

// Phase 0 with ultra mode on: the turn's own `ULTRA: goal` enters phase 1
// from the answer kept before it was logged; the goal's check is the model's.
TEST(UltraStep, AGoalLineInPhaseZeroOpensTheGoalWithAModelWrittenCheck) {
  UltraCycle cycle;
  cycle.on = true;
  const std::string answer = "Plan below.\nULTRA: goal\nGOAL: the tests pass\nCHECK: `make test`";
  keep_ultra_answer(cycle, good(answer));
  ASSERT_EQ(cycle.phase, 1);
  const UltraStepResult r = ultra_step(cycle, good(answer));
  ASSERT_TRUE(r.goal);
  EXPECT_EQ(r.goal->condition, "the tests pass");
  EXPECT_EQ(r.goal->check, "make test");
  EXPECT_TRUE(r.goal->check_by_model);
  EXPECT_EQ(cycle.phase, 3);
  ASSERT_TRUE(cycle.pending_prompt);
  EXPECT_NE(cycle.pending_prompt->find("the tests pass"), std::string::npos);

  // Not in phase 0 when the turn failed, a subagent runs, or ultra is off.
  for (UltraTurn turn :
       {UltraTurn{answer, false, false, false}, UltraTurn{answer, true, false, true}}) {
    UltraCycle other;
    other.on = true;
    keep_ultra_answer(other, turn);
    EXPECT_EQ(other.phase, 0);
  }
  UltraCycle off;
  keep_ultra_answer(off, good(answer));
  EXPECT_EQ(off.phase, 0);
}

TEST(UltraStep, ATurnThatEndedBadlyAndTheCritique) {
  UltraCycle cycle;
  cycle.phase = 3;
  UltraStepResult r = ultra_step(cycle, UltraTurn{"", false, false, false});
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0].first, "◇ ultra · the turn did not end well");
  cycle.phase = 4;
  r = ultra_step(cycle, UltraTurn{"", false, false, false});
  EXPECT_EQ(r.notices[0].first, "◇ ultra · the plan stands");

  for (std::string_view keep : {"**Keep.**", " `keep` ", "KEEP"})
    EXPECT_TRUE(critique_keeps(keep)) << keep;
  for (std::string_view other : {"keeper", "keep it", ""})
    EXPECT_FALSE(critique_keeps(other)) << other;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
