#include "tools/index/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tools/index/query.h"
#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/index/state.h"
#include "tools/index/symbols.h"
#include "tools/search.h"

namespace vx::tools::index {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

struct Project {
  test::TempDir dir;
  CodeIndexState state;
  Project() {
    state.root = (dir.path() / "p").string();
    state.index_dir = dir.path() / "idx";
    fs::create_directories(state.index_dir);
    fs::create_directories(state.root);
  }
  void put(const std::string& rel, std::string_view text) {
    test::write_file(fs::path(state.root) / rel, text);
  }
  fs::path file() const { return state.index_dir / "index.v3.bin"; }
  std::shared_ptr<CodeIndexFile> build() {
    auto built = build_code_index(file(), state);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
    auto opened = open_code_index(state.index_dir);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? *opened : nullptr;
  }
};

std::vector<uint32_t> gram_files(const CodeIndexFile& index, std::string_view three) {
  auto span = find_gram(index, gram_key(three[0], three[1], three[2]));
  EXPECT_TRUE(span.has_value());
  if (!span || !*span) return {};
  return *read_gram_files(index, **span);
}

std::vector<std::string> paths_of(const CodeIndexFile& index) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < index.files.size(); ++i) out.emplace_back(index.path(i));
  return out;
}

TEST(IndexBuild, WritesAFileTheReaderAndAnOutsideReaderAgreeOn) {
  Project p;
  p.put("a/b", "ABC text\n");
  p.put("a/c/d", "abc again abc\n");
  p.put("a-b", "no");
  p.put("b", std::string("bin\0ary", 7));
  p.put("src/lib.rs",
        "// Parses tokens.\npub fn parse_tokens() {}\nstruct Token;\nstruct Lexer {}\n");
  p.put("src/empty.py", "");
  // The comment holds bytes around the capitals' range and above 0x80, past
  // sixteen-byte blocks, for the outside reader's fold of every trigram.
  p.put("src2/x.c",
        "int main(void) {\n// @AZ[`az{ Caf\xC3\x89 \xC3\xA9t\xC3\xA9 MixedCase@[Q]`\xFF\x80Zz\n");
  auto index = p.build();
  ASSERT_TRUE(index);
  EXPECT_EQ(hex(test::read_file(p.file()).substr(0, 12)), "7665786d6f6f726903000000");
  EXPECT_EQ(paths_of(*index), (std::vector<std::string>{"a/b", "a/c/d", "a-b", "b", "src/empty.py",
                                                        "src/lib.rs", "src2/x.c"}));
  EXPECT_EQ(index->files[3].status, 0);  // binary
  EXPECT_EQ(index->files[3].hash, 0u);
  EXPECT_EQ(index->files[3].size, 7u);
  EXPECT_EQ(index->files[2].status, 1);  // two bytes: read, no trigram
  EXPECT_EQ(index->files[5].language, static_cast<uint8_t>(LanguageCode::Rust));
  EXPECT_EQ(gram_files(*index, "abc"), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(gram_files(*index, "main"), (std::vector<uint32_t>{6}));
  EXPECT_EQ(find_index_path(*index, "a/c"), 1u);
  EXPECT_EQ(find_index_path(*index, "a-a"), 2u);
  EXPECT_EQ(find_index_path(*index, "zz"), 7u);
  auto src = index_dir_range(*index, {}, "src/");
  ASSERT_TRUE(src);
  EXPECT_EQ(std::pair(src->start, src->end), std::pair(4u, 6u));
  EXPECT_FALSE(index_dir_range(*index, {}, "lib/"));
  auto added = index_dir_range(*index, {"lib/new.rs"}, "lib/");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->start, added->end);
  EXPECT_EQ(index_dir_range(*index, {}, "src")->end, 7u);

  std::vector<std::string> found;
  ASSERT_TRUE(scan_symbols(*index, "Token", true, [&](const SymbolEntry& e) {
    found.push_back(fmt::format("{}:{}:{}", e.name, e.file, e.line));
    return true;
  }));
  EXPECT_EQ(found, (std::vector<std::string>{"Token:5:3"}));
  EXPECT_EQ(index->symbol_count, 4u);  // parse_tokens, Token, Lexer, main

  // The path word "empty" has a posting only for src/empty.py, weighed as a path word.
  auto term = find_term(*index, *word_term_key("empty"));
  ASSERT_TRUE(term && *term);
  auto bytes = read_at(*index, index->sections[kTermPostings].first + (*term)->start,
                       (*term)->end - (*term)->start);
  EXPECT_EQ(hex(*bytes), fmt::format("{:02x}", (5 << 3) | tf_code(kPathWeight)));

  auto outside =
      test::run_command(fmt::format("python3 {}/tests/tools/index/read_index.py {} {} 2>&1",
                                    VX_SOURCE_DIR, p.file().string(), p.state.root));
  EXPECT_EQ(outside.status, 0) << outside.out;
}

// Whether a pattern goes to the walk is settled before the index is opened;
// it must agree with what the postings then give.
TEST(IndexBuild, PatternsTheIndexNarrowsAreKnownBeforeOpeningIt) {
  Project p;
  p.put("a.txt", "abcdef caf\xC3\xA9 xyz\n");
  auto index = p.build();
  ASSERT_TRUE(index);
  struct Case {
    const char* pattern;
    bool ignore_case;
    bool narrows;
  } cases[] = {
      {"ab", false, false},         {"abc", false, true},     {"a.c", false, false},
      {"abc.*de", false, true},     {"abc|de", false, false}, {"abc|xyz", false, true},
      {"(abc)+", false, true},      {"[ab]cd", false, false}, {"caf\xC3\xA9", true, false},
      {"caf\xC3\xA9", false, true}, {"ABC", true, true},      {".*", false, false},
      {"zzzz", false, true},
  };
  for (const Case& c : cases) {
    LiteralPlan plan = compile_search_pattern(c.pattern);
    auto got = read_gram_postings(*index, plan, c.ignore_case);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(got->has_value(), c.narrows) << c.pattern;
    EXPECT_EQ(plan_narrows(plan, c.ignore_case), c.narrows) << c.pattern;
  }
}

TEST(IndexBuild, PostingEncodings) {
  GramTable grams;
  for (uint32_t f : {0u, 5u, 6u}) grams.add_file(f, "xyzxyz");
  ASSERT_FALSE(grams.records().empty());
  EXPECT_EQ(hex(grams.records()[0].postings), "010501");
  GramTable far;
  for (uint32_t f : {200u, 201u}) far.add_file(f, "xyz");
  EXPECT_EQ(hex(far.records()[0].postings), "c90101");

  WordCounter counter;
  counter.add_text_words("zebra zebra zebra zebra zebra", 1);
  write_file_postings(counter, 2);
  counter.add_text_words("zebra", 1);
  write_file_postings(counter, 4);
  WordTables tables;
  tables.counter = std::move(counter);
  // The writer settles the last document; do the same here.
  finish_term_postings(tables.counter);
  EXPECT_EQ(hex(tables.counter.terms()[0].postings), "1b10");
}

// Runs read side by side are joined in file order: the file is byte for byte
// the one a single run writes (the build time aside), including lists whose
// first gap in a later run needs more than one varint byte.
TEST(IndexBuild, RunsSideBySideWriteTheSameFile) {
  Project p;
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string text =
        fmt::format("// Shared header words {}\nfn item_{}() {{}}\nstruct Shared;\n", i % 7, i);
    for (int w = 0; w < 20; ++w) text += fmt::format("word{} ", random() % 400);
    if (i % 50 == 0) text += "RareToken appears here\n";
    if (i % 97 == 5) text = std::string("bin\0ary", 7);
    p.put(fmt::format("d{}/f{:03}.rs", i % 4, i), text);
  }
  auto bytes_with = [&](uint32_t parts) {
    auto built = build_code_index(p.file(), p.state, parts);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
    std::string bytes = test::read_file(p.file());
    if (bytes.size() >= 32) bytes.replace(24, 8, 8, '\0');
    return bytes;
  };
  const std::string one = bytes_with(1);
  ASSERT_GT(one.size(), 256u);
  for (uint32_t parts : {2u, 3u, 4u}) EXPECT_TRUE(bytes_with(parts) == one) << parts << " runs";
  auto index = open_code_index(p.state.index_dir);
  ASSERT_TRUE(index);
  EXPECT_EQ(gram_files(**index, "rar").size(), 6u);
}

// The candidates read on several threads give the lines one thread gives, in
// the same order, with the same count of files and the same stop at the
// limit; and they are the walk's lines, also with files changed, added and
// removed since the build.
TEST(IndexQuery, ReadingOnSeveralThreadsGivesWhatOneThreadAndTheWalkGive) {
  Project p;
  std::mt19937 random(11);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int line = 0; line < 12; ++line)
      text += random() % 5 == 0 ? fmt::format("needle {} at {}\n", i, line)
                                : fmt::format("hay {}\n", i);
    if (i % 61 == 3) text = std::string("needle\0binary", 13);
    p.put(fmt::format("d{}/s{}/f{:03}.txt", i % 5, i % 3, i), text);
  }
  ASSERT_TRUE(p.build());
  p.put("d1/s0/f000.txt", "needle added\n");
  p.put("d2/s2/f002.txt", "needle changed\nneedle again\n");
  fs::remove(fs::path(p.state.root) / "d3/s2/f008.txt");
  auto index = open_code_index(p.state.index_dir);
  ASSERT_TRUE(index);
  ChangeScan scan = scan_index_changes(**index, p.state.root);
  ASSERT_EQ(scan.total(), 3u);
  SearchScope scope{p.state.root, "", 0, static_cast<uint32_t>((*index)->files.size())};
  struct Case {
    const char* pattern;
    std::optional<std::string> glob;
  } cases[] = {{"needle", std::nullopt}, {"needle [0-9]+ at 1", std::nullopt}, {"needle", "d1/**"}};
  for (const Case& c : cases)
    for (uint64_t limit : {1u, 7u, 100u, 437u, 100000u}) {
      SearchOptions options{c.glob, limit, false};
      auto one = query_code_index(**index, scan, scope, c.pattern, options, 1);
      auto walk = search_parallel(p.state.root, c.pattern, options, 1);
      ASSERT_TRUE(std::holds_alternative<SearchResult>(one) && walk) << c.pattern;
      const auto& want = std::get<SearchResult>(one);
      EXPECT_EQ(want.matches, walk->matches) << c.pattern << " " << limit;
      EXPECT_EQ(want.limit_hit, walk->limit_hit) << c.pattern << " " << limit;
      if (!want.limit_hit) {
        EXPECT_EQ(want.files, walk->files) << c.pattern << " " << limit;
      }
      // The whole tree's lines outnumber the limits below the last.
      if (limit == 100000u && !c.glob && std::string_view(c.pattern) == "needle") {
        EXPECT_GT(want.matches.size(), 437u);
      }
      for (unsigned workers : {2u, 4u}) {
        auto many = query_code_index(**index, scan, scope, c.pattern, options, workers);
        ASSERT_TRUE(std::holds_alternative<SearchResult>(many));
        const auto& got = std::get<SearchResult>(many);
        EXPECT_EQ(got.matches, want.matches) << c.pattern << " " << limit << " " << workers;
        EXPECT_EQ(got.limit_hit, want.limit_hit) << c.pattern << " " << limit << " " << workers;
        EXPECT_EQ(got.files, want.files) << c.pattern << " " << limit << " " << workers;
      }
      // The same as grep's lines, as the tool asks for them.
      std::string shown;
      for (const SearchMatch& m : want.matches)
        shown += fmt::format("{}:{}:{}\n", m.path, m.line, m.text);
      SearchOptions as_lines = options;
      as_lines.as_lines = true;
      for (unsigned workers : {1u, 4u}) {
        auto lines = query_code_index(**index, scan, scope, c.pattern, as_lines, workers);
        ASSERT_TRUE(std::holds_alternative<SearchResult>(lines));
        const auto& got = std::get<SearchResult>(lines);
        EXPECT_EQ(got.lines.text, shown) << c.pattern << " " << limit << " " << workers;
        // The print the threads made, joined file by file, is the whole text's.
        core::LinePrint printed;
        printed.add_text(shown);
        EXPECT_EQ(got.lines.print, printed) << c.pattern << " " << limit << " " << workers;
        EXPECT_EQ(got.limit_hit, want.limit_hit) << c.pattern << " " << limit << " " << workers;
        EXPECT_EQ(got.files, want.files) << c.pattern << " " << limit << " " << workers;
      }
    }
}

TEST(IndexBuild, CancelledLeavesNoTemporaryFileAndTheOldIndex) {
  Project p;
  p.put("one.txt", "first text\n");
  ASSERT_TRUE(p.build());
  std::string before = test::read_file(p.file());
  p.state.cancel_requested.set();
  auto again = build_code_index(p.file(), p.state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IndexErrorKind::Interrupted);
  EXPECT_EQ(again.error().message, "stopped");
  EXPECT_EQ(test::read_file(p.file()), before);
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(p.state.index_dir)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST(IndexBuild, DamagedFilesGiveTheirTexts) {
  Project p;
  for (int i = 0; i < 40; ++i)
    p.put(fmt::format("d{}/f{}.rs", i % 3, i),
          fmt::format("fn item_{}() {{}}\nstruct S{};\n", i, i));
  ASSERT_TRUE(p.build());
  const std::string good = test::read_file(p.file());
  auto patched = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto u64 = [](uint64_t v) {
    std::string s;
    put_u64(s, v);
    return s;
  };
  auto section_off = [&](size_t i) { return get_u64(good.data() + 40 + 16 * i); };
  auto u32 = [](uint32_t v) {
    std::string s;
    put_u32(s, v);
    return s;
  };
  struct Case {
    std::string bytes;
    std::string text;
  };
  std::vector<Case> cases = {
      {patched(8, "\x02"), "the code index: not an index of this version"},
      {patched(0, "X"), "the code index: not an index of this version"},
      {patched(48 + 16 * 3, u64(good.size() - section_off(3) + 1)),
       "the code index: a section runs past the end"},
      {patched(40, u64(UINT64_MAX)), "the code index: a section runs past the end"},
      {patched(12, "\x01\x00\x00\x00"), "the code index: the table of files is cut"},
      {patched(section_off(1), "\xff"), "the code index: a path is not UTF-8"},
      {patched(section_off(0), "\xff\xff\xff\x00"), "the code index: a path runs past the end"},
      {patched(section_off(7), "\xff"), "the code index: a fence name runs past the end"},
      {patched(20, std::string(4, '\0')), "the code index: the table of symbols is cut"},
      {patched(16, u32(get_u32(good.data() + 16) + 1)),
       "the code index: the table of grams is cut"},
      {patched(20, u32(get_u32(good.data() + 20) + 1)),
       "the code index: the table of symbols is cut"},
  };
  // Each section's place, one field at a time: its start or its length past the file's end.
  for (size_t i = 0; i < kSectionCount; ++i) {
    cases.push_back({patched(40 + 16 * i, u64(good.size() + 1)),
                     "the code index: a section runs past the end"});
    cases.push_back(
        {patched(48 + 16 * i, u64(good.size())), "the code index: a section runs past the end"});
  }
  for (const Case& c : cases) {
    test::write_file(p.file(), c.bytes);
    auto opened = open_code_index(p.state.index_dir);
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error().message, c.text);
    EXPECT_EQ(opened.error().kind, IndexErrorKind::InvalidData);
  }
  test::write_file(p.file(), good.substr(0, 100));
  auto shorter = open_code_index(p.state.index_dir);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().kind, IndexErrorKind::UnexpectedEof);

  // Fuzzed bytes past the header: an error or an index whose queries answer or fail, never a crash.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string s = good;
    for (int k = 0; k < 8; ++k)
      s[kHeaderSize + rng() % (s.size() - kHeaderSize)] = static_cast<char>(rng());
    if (round % 4 == 0) s[40 + rng() % 176] = static_cast<char>(rng());
    test::write_file(p.file(), s);
    auto opened = open_code_index(p.state.index_dir);
    if (!opened) continue;
    (void)find_gram(**opened, gram_key('i', 't', 'e'));
    (void)scan_symbols(**opened, "item_3", false, [](const SymbolEntry&) { return true; });
    (void)read_all_symbols(**opened);
    (void)find_term(**opened, *word_term_key("item"));
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
