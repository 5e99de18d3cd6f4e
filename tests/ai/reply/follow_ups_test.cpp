// Cutting the follow-ups block out of an answer's last text.
#include <gtest/gtest.h>

#include "ai/reply/assembler.h"

namespace vx::ai {
namespace VX_UNITY_ID {

std::string block(std::string_view a = "Check it", std::string_view b = "Extend it",
                  std::string_view c = "Ship it") {
  return "<vexmoor-follow-ups>[\"" + std::string(a) + "\",\"" + std::string(b) + "\",\"" +
         std::string(c) + "\"]</vexmoor-follow-ups>";
}

TEST(FollowUpsTest, TheBlockIsCutOnlyWhenItIsWhole) {
  struct Case {
    std::string text;
    std::string left;  // the text after the cut; equal to `text` when nothing is cut
  } cases[] = {
      {"A sentence.\n" + block(), "A sentence."},
      {"A sentence.\n" + block() + "\nULTRA: go on", "A sentence.\nULTRA: go on"},
      {"A sentence.\n" + block() + "\n", "A sentence."},
      {"A sentence.\n" + block() + "\n\n", "A sentence.\n" + block() + "\n\n"},
      {"A sentence.\n" + block() + " ", "A sentence.\n" + block() + " "},
      {"A sentence.\n  " + block(), "A sentence.\n  " + block()},
      {"ULTRA: run " + block(), "ULTRA: run "},
      {block(), ""},
      {"x\n" + block() + "\nmore words", "x\n" + block() + "\nmore words"},
      {"x\n" + block(std::string(513, 'a')), "x\n" + block(std::string(513, 'a'))},
      {"x\n" + block("   "), "x\n" + block("   ")},
      {"x\n" + block("a\\tb"), "x\n" + block("a\\tb")},
      {"x\n<vexmoor-follow-ups>[\"a\",\"b\"]</vexmoor-follow-ups>",
       "x\n<vexmoor-follow-ups>[\"a\",\"b\"]</vexmoor-follow-ups>"},
  };
  for (const Case& c : cases) {
    FollowUps f;
    std::string text = c.text;
    split_follow_ups(f, text);
    EXPECT_EQ(text, c.left) << c.text;
    EXPECT_EQ(f.prompts.size(), text == c.text ? 0u : 3u) << c.text;
    EXPECT_FALSE(f.pending);
  }
}

TEST(FollowUpsTest, OnlyOneAnswerTextIsExamined) {
  FollowUps f;
  std::string last = "done\n" + block("a", "b", "c");
  split_follow_ups(f, last);
  EXPECT_EQ(last, "done");
  EXPECT_EQ(f.cut, "\n" + block("a", "b", "c"));
  EXPECT_EQ(f.prompts, (std::vector<std::string>{"a", "b", "c"}));
  std::string earlier = "before\n" + block();
  split_follow_ups(f, earlier);
  EXPECT_EQ(earlier, "before\n" + block());
  std::string empty;
  FollowUps g;
  split_follow_ups(g, empty);
  EXPECT_TRUE(g.pending);
}

}  // namespace
}  // namespace vx::ai
