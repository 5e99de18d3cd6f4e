// The side request stops at its byte budget on a character boundary and
// refuses tools it may not call.
#include "ai/reply/side_request.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(SideRequest, BudgetCutsOnCharacterBoundary) {
  SideRequest side;
  side.budget = 10;
  std::vector<std::string> progress;
  side.progress = [&](std::optional<std::string_view> p) {
    progress.emplace_back(p.value_or("<thinking>"));
  };
  ReplyAssembler a;
  // 9 ASCII bytes, then a two-byte character at bytes 10 and 11, then one more.
  std::string piece = "123456789\xC3\xA9x";
  side_request_sink(side, a, ReplyDelta::thinking(0, {"hm", false}));
  side_request_sink(side, a, ReplyDelta::thinking(0, {"m", false}));
  side_request_sink(side, a, ReplyDelta::text(1, {piece, false}));
  EXPECT_EQ(side.gathered, "123456789");
  EXPECT_FALSE(side.stop.is_set());
  side_request_sink(side, a, ReplyDelta::text(1, {"abc", false}));
  EXPECT_EQ(side.gathered, "123456789a");
  EXPECT_TRUE(side.stopped);
  EXPECT_TRUE(side.stop.is_set());
  EXPECT_EQ(progress, (std::vector<std::string>{"<thinking>", "123456789", "a"}));
  // Every delta still reaches the collector.
  ASSERT_NE(a.find(1), nullptr);
  EXPECT_EQ(a.find(1)->text, piece + "abc");
}

TEST(SideRequest, RefusesToolsOutsideTheList) {
  SideRequest side;
  side.budget = 100;
  side.allowed_tools = {"read", "grep"};
  ReplyAssembler a;
  side_request_sink(
      side, a, ReplyDelta::block_start(BlockKind::ToolCall, 2, {"c1", false}, {"read", false}));
  EXPECT_FALSE(side.refused_tool);
  side_request_sink(
      side, a, ReplyDelta::block_start(BlockKind::ToolCall, 3, {"c2", false}, {"bash", false}));
  EXPECT_EQ(side.refused_tool, "bash");
  EXPECT_TRUE(side.stop.is_set());
  SideRequest other;
  side_request_sink(other, a, ReplyDelta::block_start(BlockKind::ToolCall, 3, {}, {"\\x", true}));
  EXPECT_EQ(other.refused_tool, "a tool");
}

}  // namespace
}  // namespace vx::ai
