#include "tui/render/whole_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(WholeTextLog, PreparesTheText) {
  const struct {
    std::string_view text, want;
  } cases[] = {
      {"answer\r\n\r\n", "answer"},
      {"abc\r\r", "abc"},
      {"one\r\ntwo\r\r\nthree", "one\ntwo\nthree"},
      {"a\tb", "a    b"},
      {"\x1b[31mred", "^[[31mred"},
      {"lone\rcarriage return", "lone^Mcarriage return"},
      {"ends in ideographic space\u3000", "ends in ideographic space"},
  };
  for (const auto& k : cases) {
    WholeTextLog log;
    log_whole_text(log, kWholeAnswer, k.text);
    ASSERT_EQ(log.entries.size(), 1u) << k.text;
    EXPECT_EQ(log.entries[0].text, k.want);
    EXPECT_EQ(log.entries[0].kind, kWholeAnswer);
    EXPECT_EQ(log.total_bytes, k.want.size());
  }
}

TEST(WholeTextLog, WhiteSpaceOnlyLogsNothing) {
  WholeTextLog log;
  log_whole_text(log, kWholeToolOutput, "x");
  for (std::string_view blank : {"", "  \n \n\t", "\r\n\u00a0"}) log_whole_text(log, 0, blank);
  EXPECT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries_logged, 1u);
  EXPECT_EQ(log.total_bytes, 1u);
}

TEST(WholeTextLog, CutsAtTheEntryCapOnACharacterBoundary) {
  const std::string notice = "\n\u2026 cut here: the rest was not kept";
  WholeTextLog log;
  log_whole_text(log, 2, std::string(kWholeTextEntryCap, 'a'));
  EXPECT_EQ(log.entries.back().text, std::string(kWholeTextEntryCap, 'a'));
  log_whole_text(log, 2, std::string(kWholeTextEntryCap + 1, 'a'));
  EXPECT_EQ(log.entries.back().text, std::string(kWholeTextEntryCap, 'a') + notice);
  // Byte 65,536 is the middle of a two-byte letter: the cut moves before it.
  log_whole_text(log, 2, std::string(kWholeTextEntryCap - 1, 'a') + "\u00e9");
  EXPECT_EQ(log.entries.back().text, std::string(kWholeTextEntryCap - 1, 'a') + notice);
}

TEST(WholeTextLog, DropsTheOldestPastTheLogCap) {
  WholeTextLog log;
  const std::string block(kWholeTextEntryCap, 'b');
  const std::uint64_t calls = kWholeTextLogCap / kWholeTextEntryCap + 5;
  for (std::uint64_t i = 0; i < calls; ++i) log_whole_text(log, 4, block);
  EXPECT_LE(log.total_bytes, kWholeTextLogCap);
  EXPECT_EQ(log.entries.size(), kWholeTextLogCap / kWholeTextEntryCap);
  EXPECT_EQ(log.entries_logged, calls);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
