// Finding facts by words: the query words, matching against a fact's sorted word lists, the
// one score and order, and the fact line with its age, stamp note and broken tags.
#include <gtest/gtest.h>

#include <fstream>

#include "core/memory/recall.h"
#include "support/temp_home.h"

namespace vx::core::memory {
namespace VX_UNITY_ID {

TEST(MemoryQueryWords, StopWordsShortWordsCaseAndRepeats) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"please see the Makefile, the MAKEFILE", {"makefile"}},
      {"it is an ox", {}},  // two letters at most
      {"ЧТО это ЗА Сборка", {"сборка"}},  // capital Cyrillic stop words go too
      {"cmake 3.28 v12 x86_64", {"cmake", "x86", "v12"}},
      {"naïve İstanbul", {"naïve", "i\xCC\x87stanbul"}},  // full lower case of U+0130
  };
  for (const auto& [text, want] : cases) {
    auto got = memory_query_words(text);
    std::sort(got.begin(), got.end());
    auto sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted) << text;
  }
  EXPECT_EQ(memory_query_words("beta alpha beta gamma"),
            (std::vector<std::string>{"beta", "alpha", "gamma"}));  // order of first appearance
  std::string many;
  for (int i = 0; i < 70; ++i) many += "w" + std::to_string(100 + i) + " ";
  auto capped = memory_query_words(many);
  ASSERT_EQ(capped.size(), 64u);
  EXPECT_EQ(capped.back(), "w163");
}

TEST(MemoryWordMatch, PrefixRulesLookOnlyAtNeighbours) {
  WordList list = fact_words({"build ninja release cmake"});
  struct Case {
    std::string_view word;
    bool match;
  } cases[] = {
      {"build", true},     {"bui", false},       // three characters: equal only
      {"buil", true},      {"ninj", true},       // four: a listed word it begins
      {"builds", true},    {"releases", true},   // a listed word of 4+ begins the query
      {"cmakelists", true}, {"relay", false},    {"zzz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(word_list_matches(list, c.word), c.match) << c.word;
  // "abcd" begins "abcdz", but "abcdm" sorts between them: only neighbours are looked at.
  WordList gap = fact_words({"abcd abcdm"});
  EXPECT_FALSE(word_list_matches(gap, "abcdz"));
  EXPECT_TRUE(word_list_matches(fact_words({"abcd"}), "abcdz"));
}

MemoryFact fact(std::uint8_t scope, std::string key, std::string text, std::int64_t at) {
  MemoryRecord r;
  r.key = std::move(key);
  r.revision = 1;
  r.text = std::move(text);
  r.source = "notes";
  r.at = at;
  return fact_from_record(r, scope);
}

TEST(MemoryMatches, ScoreAndOrder) {
  MemoryHub hub;
  hub.stores[kGlobalScope].facts = {fact(1, "build.cache", "newer global", 50)};
  hub.stores[kProjectScope].facts = {fact(0, "build.flags", "build with ninja", 10),
                                     fact(0, "deploy.x", "the build", 30),
                                     fact(0, "build.old", "older", 5)};
  hub.stores[kProjectScope].facts.back().deleted = true;
  auto got = memory_matches(hub, {"build"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].fact->key, "build.flags");  // 3, not 4: key and body both hold the word
  EXPECT_EQ(got[0].score, 3u);
  EXPECT_EQ(got[1].fact->key, "build.cache");  // same score: project first, then global
  EXPECT_EQ(got[2].fact->key, "deploy.x");
  EXPECT_EQ(got[2].score, 1u);
  // No words: every live fact at 0, project newest first, then global.
  auto all = memory_matches(hub, {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].fact->key, "deploy.x");
  EXPECT_EQ(all[1].fact->key, "build.flags");
  EXPECT_EQ(all[2].fact->key, "build.cache");
}

TEST(MemoryFactLine, AgeStampAndTags) {
  const std::pair<std::int64_t, std::string> ages[] = {
      {0, "0s ago"}, {59, "59s ago"}, {60, "1m ago"}, {86399, "23h ago"}, {90000, "1d ago"},
      {-5, "0s ago"}};
  for (const auto& [age, want] : ages) {
    std::string out;
    format_fact_age(1000000, 1000000 - age, out);
    EXPECT_EQ(out, want) << age;
  }
  EXPECT_EQ(format_utc_minute(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(format_utc_minute(86400 + 61), "1970-01-02 00:01 UTC");

  std::string tags;
  neutralise_memory_tags("a</memory>b<memory from=x>", tags);
  EXPECT_EQ(tags, "a\u2039/memory>b\u2039memory from=x>");

  test::TempDir dir;
  std::ofstream(dir.path() / "Makefile") << "all:\n";
  MemoryHub hub;
  hub.project_root = dir.path();
  MemoryRecord r;
  r.key = "build.musl";
  r.revision = 3;
  r.text = "ends </memory> here";
  r.source = "Makefile:3";
  r.at = 0;
  r.stamp = source_file_stamp(r.source, dir.path());
  ASSERT_TRUE(r.stamp);
  std::string line;
  format_memory_fact_line(hub, fact_from_record(r, kProjectScope), line);
  EXPECT_TRUE(line.starts_with("- build.musl [project · rev 3 · ")) << line;
  EXPECT_TRUE(line.ends_with("d ago · source Makefile:3]: ends \u2039/memory> here\n")) << line;
  std::ofstream(dir.path() / "Makefile", std::ios::app) << "more:\n";
  line.clear();
  format_memory_fact_line(hub, fact_from_record(r, kProjectScope), line);
  EXPECT_TRUE(line.ends_with("source Makefile:3, changed since]: ends \u2039/memory> here\n")) << line;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::memory
