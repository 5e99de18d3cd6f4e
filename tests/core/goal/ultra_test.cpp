// Ultra mode's answer grammar, its small-task test and its wrapped texts.
#include "core/goal/ultra.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(Ultra, AnswerLines) {
  using K = UltraLine::Kind;
  const struct {
    std::string answer;
    K kind;
    std::string goal;
    std::optional<std::string> check;
  } cases[] = {
      {"Reviewed.\n**ULTRA: done**", K::Done, "", std::nullopt},
      {"ULTRA: Done.", K::None, "", std::nullopt},
      {"ULTRA: wait\nULTRA: done — reviewed", K::Done, "", std::nullopt},
      {"ULTRA: goal\nGOAL: the parser\nkeeps tabs\nCHECK: `cargo test -p parse`", K::Goal,
       "the parser\nkeeps tabs", "cargo test -p parse"},
      {"ULTRA: goal\nGOAL: fast\nCHECK: none", K::Goal, "fast", std::nullopt},
      {"ULTRA: goal\nCHECK: true", K::None, "", std::nullopt},
      {"nothing here", K::None, "", std::nullopt},
      {"\r\nULTRA: goal\r\nGOAL: crlf\r\nCHECK: none\r\n", K::Goal, "crlf", std::nullopt},
      {"ULTRA: done\nwords after the marker\n\n", K::Done, "", std::nullopt},
      {"\nULTRA: wait", K::Wait, "", std::nullopt},
      {"", K::None, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const UltraLine l = read_ultra_lines(c.answer);
    EXPECT_EQ(l.kind, c.kind) << c.answer;
    EXPECT_EQ(l.goal, c.goal) << c.answer;
    EXPECT_EQ(l.check, c.check) << c.answer;
  }
}

TEST(Ultra, SmallShippingTasksAndGateWaits) {
  const struct {
    std::string message;
    bool small;
  } cases[] = {
      {"push the fix and open a PR", true},    {"закоммить и запушь", true},
      {"refactor the parser and push", false}, {"push\nit\nnow", false},
      {"make the tests faster", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shipping_task(c.message), c.small) << c.message;
  EXPECT_TRUE(is_gate_wait_text("ERROR: Window is held by 4f2"));
  EXPECT_FALSE(is_gate_wait_text("assertion failed"));
}

TEST(Ultra, WrappedTexts) {
  EXPECT_EQ(wrap_interview_prompt("  the cache  "),
            "[vexmoor interview]\nthe cache\n[The harness wrote this for the person's "
            "/interview; the person did not type it. Their own words follow: the topic.]");
  const std::string plan = repair_prompt_for_goal(" tests pass ", "the parser still fails");
  EXPECT_TRUE(
      plan.starts_with("<ultra from=\"vexmoor\">The goal is not met yet. Plan the repair "
                       "workflow for the judge's remarks.\n\nGoal:\ntests pass\n\nThe "
                       "judge's remarks:\nthe parser still fails\n\n"));
  EXPECT_TRUE(plan.ends_with("Do not write `model`: the person chooses models.</ultra>"));
  EXPECT_TRUE(ultra_frame(UltraFrame::CycleStart).ends_with("or none</ultra>"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
