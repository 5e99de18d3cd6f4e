#include "tools/index/advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tools::index {
namespace VX_UNITY_ID {

std::vector<std::string> candidate_names(const AdviceStats& stats) {
  std::vector<std::string> out;
  for (const auto& [prefix, dir] : advice_candidates(stats)) out.push_back(*prefix);
  return out;
}

TEST(RefusalAdvice, RecordsTopEntriesAndTheFirstGeneratedDirectory) {
  AdviceStats s;
  note_advice_file(s, "node_modules/a.js", 10);
  note_advice_file(s, "web/node_modules/a.js", 20);
  note_advice_file(s, "a/build/b/dist/c.txt", 30);
  note_advice_file(s, "dump.sql", 40);
  note_advice_file(s, ".gitignore", 5);
  note_advice_file(s, "huge.bin", 9u << 20);  // over 8 MiB: not counted at all
  note_advice_file(s, "empty", 0);
  note_advice_file(s, "bad\x01name/x", 1);
  note_advice_file(s, "trail /x", 1);
  EXPECT_EQ(s.total_files, 7u);
  EXPECT_EQ(s.total_bytes, 107u);
  ASSERT_EQ(s.dirs.size(), 6u);
  EXPECT_TRUE(s.dirs.at("node_modules/").generated);
  EXPECT_FALSE(s.dirs.at("web/").generated);
  EXPECT_TRUE(s.dirs.at("web/node_modules/").generated);
  EXPECT_EQ(s.dirs.at("a/").bytes, 30u);
  EXPECT_TRUE(s.dirs.at("a/build/").generated);
  EXPECT_FALSE(s.dirs.contains("a/build/b/dist/"));
  EXPECT_EQ(s.dirs.at("dump.sql").files, 1u);
  EXPECT_FALSE(s.dirs.contains(".gitignore"));
  // Generated first, then largest, then bytewise.
  EXPECT_EQ(candidate_names(s),
            (std::vector<std::string>{"a/build/", "web/node_modules/", "node_modules/", "dump.sql",
                                      "a/", "web/"}));
}

TEST(RefusalAdvice, BoundsThePrefixesButKeepsTheTotals) {
  AdviceStats s;
  for (size_t i = 0; i < kAdviceMaxPrefixes; ++i)
    note_advice_file(s, "d" + std::to_string(i) + "/f", 1);
  EXPECT_FALSE(s.truncated);
  note_advice_file(s, "late/node_modules/x", 1);
  note_advice_file(s, "d0/node_modules/x", 1);
  EXPECT_TRUE(s.truncated);
  EXPECT_FALSE(s.dirs.contains("late/"));
  EXPECT_EQ(s.dirs.size(), kAdviceMaxPrefixes);
  EXPECT_EQ(s.total_files, kAdviceMaxPrefixes + 2);
}

TEST(RefusalAdvice, ComposesAtMostFiveDisjointEscapedExclusions) {
  AdviceStats s;
  note_advice_file(s, "node_modules/big.js", 3u << 20);
  note_advice_file(s, "node_modules/.cache/x", 1);
  note_advice_file(s, "web/node_modules/x", 1);  // accepted before web/, which then overlaps it
  note_advice_file(s, "a[1]*/f", 2u << 20);
  for (int i = 0; i < 6; ++i) note_advice_file(s, "src" + std::to_string(i) + "/m.c", 1000 - i);
  Refusal r = compose_refusal(s, 1);
  std::vector<std::string> patterns;
  for (const Exclusion& e : r.exclusions) patterns.push_back(e.pattern);
  EXPECT_EQ(patterns, (std::vector<std::string>{"/node_modules/", "/web/node_modules/",
                                                "/a\\[1\\]\\*/", "/src0/", "/src1/"}));
  EXPECT_TRUE(r.exclusions[0].generated);
  EXPECT_EQ(r.exclusions[0].files, 2u);
  EXPECT_EQ(r.exclusions[0].bytes, (3u << 20) + 1);
  EXPECT_TRUE(
      r.message.starts_with("the tree exceeds 1 MiB (index_max_mib); observed 6 MiB in 10 files "
                            "(partial scan); file types not "
                            "checked\nReview possible exclusions in the index root's "
                            ".gitignore.\nReview before applying: these "
                            "paths may contain source.\n# 4 MiB, 2 files; possible build/cache "
                            "directory\n/node_modules/\n"))
      << r.message;
  EXPECT_NE(r.message.find("# 2 MiB, 1 file; review carefully\n/a\\[1\\]\\*/\n"),
            std::string::npos);
  EXPECT_TRUE(
      r.message.ends_with("/src1/\nAfter reviewing exclusions: /index build. /index off keeps "
                          "ordinary search available."));

  // A small entry is estimated in its own unit, not as a whole mebibyte.
  AdviceStats small;
  note_advice_file(small, "README", 11);
  EXPECT_TRUE(compose_refusal(small, 1).message.find("observed 11 bytes in 1 file (") !=
              std::string::npos);
  EXPECT_NE(
      compose_refusal(small, 1).message.find("# 11 bytes, 1 file; review carefully\n/README\n"),
      std::string::npos);
  struct Case {
    uint64_t bytes;
    std::string_view text;
  } cases[] = {{1, "1 byte"},         {11, "11 bytes"},          {1023, "1023 bytes"},
               {1024, "1 KiB"},       {1025, "2 KiB"},           {(1u << 20) - 1, "1024 KiB"},
               {1u << 20, "1 MiB"},   {(1u << 20) + 1, "2 MiB"}};
  for (const Case& c : cases) EXPECT_EQ(estimated_size(c.bytes), c.text) << c.bytes;
  // What the index's status shows: the nearest tenth below ten of a unit, whole above.
  const Case readable[] = {{1, "1 byte"},
                           {262, "262 bytes"},
                           {1024, "1 KiB"},
                           {1536, "1.5 KiB"},
                           {10188, "9.9 KiB"},
                           {10189, "10 KiB"},
                           {(1u << 20) - 1, "1 MiB"},
                           {3u << 20, "3 MiB"},
                           {(3u << 20) / 2, "1.5 MiB"},
                           {uint64_t{5} << 40, "5120 GiB"}};
  for (const Case& c : readable) EXPECT_EQ(readable_size(c.bytes), c.text) << c.bytes;

  Refusal none = compose_refusal(AdviceStats{}, 1);
  EXPECT_TRUE(none.exclusions.empty());
  EXPECT_NE(none.message.find(
                "No safe literal exclusion to suggest; check the working directory.\nAfter"),
            std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
