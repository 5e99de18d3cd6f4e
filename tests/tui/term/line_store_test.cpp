#include "tui/term/line_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

std::vector<std::string> held(const LineStore& s) {
  return {s.begin(), s.end()};
}

// Lines added and dropped across block boundaries read back as they were pushed, a line
// longer than a block gets one of its own, and an emptied or cleared store takes new lines.
TEST(LineStore, KeepsLinesAcrossBlocksAndDropsFromTheFront) {
  LineStore s;
  const std::string filler(LineStore::kBlockBytes / 4 + 1, 'x');  // three fit in a block, not four
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    want.push_back(std::to_string(i) + filler);
    s.push_back(want.back());
  }
  s.push_back("");
  want.emplace_back();
  const std::string huge(LineStore::kBlockBytes * 2 + 5, 'h');
  s.push_back(huge);
  want.push_back(huge);
  s.push_back("after \x1b[1mbold\x1b[0m");
  want.push_back("after \x1b[1mbold\x1b[0m");
  EXPECT_EQ(held(s), want);
  EXPECT_EQ(s.back(), want.back());

  for (int i = 0; i < 3; ++i) {
    s.pop_front();
    want.erase(want.begin());
  }
  EXPECT_EQ(held(s), want);
  EXPECT_EQ(s.front(), want.front());

  while (s.size() > 1) s.pop_front();
  EXPECT_EQ(s.front(), "after \x1b[1mbold\x1b[0m");
  s.pop_front();
  EXPECT_TRUE(s.empty());
  s.push_back("again");
  EXPECT_EQ(held(s), std::vector<std::string>{"again"});

  s.push_back(huge);
  s.clear();
  EXPECT_TRUE(s.empty());
  s.push_back("fresh");
  EXPECT_EQ(held(s), std::vector<std::string>{"fresh"});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
