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
    EXPECT_EQ(log.entries[0].text(), k.want);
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
  EXPECT_EQ(log.entries.back().text(), std::string(kWholeTextEntryCap, 'a'));
  log_whole_text(log, 2, std::string(kWholeTextEntryCap + 1, 'a'));
  EXPECT_EQ(log.entries.back().text(), std::string(kWholeTextEntryCap, 'a') + notice);
  // Byte 65,536 is the middle of a two-byte letter: the cut moves before it.
  log_whole_text(log, 2, std::string(kWholeTextEntryCap - 1, 'a') + "\u00e9");
  EXPECT_EQ(log.entries.back().text(), std::string(kWholeTextEntryCap - 1, 'a') + notice);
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

TEST(WholeTextLog, AnAnswerTakesTheHistorysTextWhenItIsTheSame) {
  const struct {
    std::string_view logged, history;
    bool shared;
    std::string_view shown = {};  // what was logged of the history's text; none: all of it
  } cases[] = {
      {"the answer\n", "the answer\n", true},
      {"the answer", "the answer\n\n", true},  // the log drops the trailing white space
      {"the answer", "the answer and more", false},
      {"the answer", "the", false},
      {"a\tb", "a\tb", false},  // the log's form differs: terminal-safe
      {"one\r\ntwo", "one\r\ntwo", false},
      // The marker line that ends it was held from what was logged.
      {"the answer", "the answer\n\nULTRA: done", true, "the answer\n"},
      {"the answer", "the answer and more\n\nULTRA: done", false, "the answer and more\n"},
  };
  for (const auto& k : cases) {
    WholeTextLog log;
    log_whole_text(log, kWholeAnswer, k.logged);
    log_whole_text(log, kWholeToolCall, "a call");
    const std::string before(log.entries[0].text());
    const platform::SharedText history = std::string(k.history);
    EXPECT_EQ(share_whole_text(log, kWholeAnswer, history,
                               k.shown.empty() ? std::string_view(history) : k.shown),
              k.shared)
        << k.logged;
    EXPECT_EQ(log.entries[0].source.same_as(history), k.shared) << k.logged;
    EXPECT_EQ(log.entries[0].text(), before);
    EXPECT_EQ(log.total_bytes, before.size() + 6);
  }
  // Only an entry of the kind asked for.
  WholeTextLog log;
  log_whole_text(log, kWholeToolOutput, "same");
  EXPECT_FALSE(share_whole_text(log, kWholeAnswer, platform::SharedText("same"), "same"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
