// Ranked word search and the symbol tool's lookup over a built index, with
// files changed and added after the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tools/index/build.h"
#include "tools/index/ranked.h"
#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/index/service.h"
#include "tools/index/state.h"
#include "tools/index/symbol_lookup.h"

namespace vx::tools::index {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Tree {
  test::TempDir dir;
  CodeIndexState state;
  std::shared_ptr<CodeIndexFile> index;
  ChangeScan scan;
  Tree() {
    state.root = (dir.path() / "p").string();
    state.index_dir = dir.path() / "idx";
    fs::create_directories(state.index_dir);
  }
  void put(const std::string& rel, std::string_view text) {
    test::write_file(fs::path(state.root) / rel, text);
  }
  void build() {
    auto built = build_code_index(state.index_dir / "index.v3.bin", state);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    auto opened = open_code_index(state.index_dir);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    index = *opened;
    rescan();
  }
  void rescan() { scan = scan_index_changes(*index, state.root); }
  WordResult words(std::string_view query, uint64_t limit) {
    auto r = index_query(*index, scan, state.root, query, limit);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : WordResult{};
  }
  SymbolAnswer symbol(std::string_view name, bool refs = false, uint64_t limit = 20) {
    auto r = lookup_symbol(*index, scan, state.root, name, refs, limit);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : SymbolAnswer{};
  }
};

std::vector<std::string> hit_places(const WordResult& r) {
  std::vector<std::string> out;
  for (const WordHit& h : r.hits) out.push_back(h.path + ":" + std::to_string(h.line));
  return out;
}

std::vector<std::string> definition_places(const SymbolAnswer& a) {
  std::vector<std::string> out;
  for (const SymbolDefinition& d : a.definitions)
    out.push_back(d.path + ":" + std::to_string(d.line));
  return out;
}

TEST(RankedWords, TestLikePathsRankDownAndTheLimitCountsTheRest) {
  Tree t;
  const std::string two = "pending\nwidget frame\nmore\nwidget frame again\n";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    t.put(std::string("docs/") + name, two);
  // Same postings as src/lexer.rs and a smaller file number: only the halving puts it after.
  const std::string lexer = "// lexer\nfn parse_tokens() {}\n";
  t.put("bench/lexer.rs", lexer);
  t.put("src/lexer.rs", lexer);
  t.build();

  auto r = t.words("widget frame", 3);
  EXPECT_EQ(hit_places(r),
            (std::vector<std::string>{"docs/a.txt:2", "docs/a.txt:4", "docs/b.txt:2"}));
  EXPECT_EQ(r.more, 3u);  // (5 - 3) ranked beyond the limit, and c.txt met with a full list
  EXPECT_EQ(r.hits[0].snippet, "widget frame");

  auto p = t.words("parse tokens", 5);
  EXPECT_EQ(hit_places(p), (std::vector<std::string>{"src/lexer.rs:2", "bench/lexer.rs:2"}));
  EXPECT_EQ(p.more, 0u);

  for (std::string_view none : {"the of a", "x y z"}) {
    auto n = t.words(none, 5);
    EXPECT_TRUE(n.hits.empty()) << none;
    EXPECT_EQ(n.more, 0u);
  }
  EXPECT_TRUE(t.words("widget", 0).hits.empty());
}

TEST(RankedWords, ChangedAndAddedFilesAreScoredFromTheirContent) {
  Tree t;
  t.put("src/old.c", "int gadget_count;\n");
  t.put("src/other.c", "int nothing;\n");
  std::string long_line = "// " + std::string(420, 'x') + " sprocket\n";
  t.put("src/long.c", "first line here\n" + long_line);
  std::string wide = "// cog " + std::string(250, 'y') + "\n";
  t.put("src/wide.c", wide);
  t.build();
  EXPECT_EQ(hit_places(t.words("gadget", 5)), (std::vector<std::string>{"src/old.c:1"}));

  t.put("src/old.c", "int renamed_counter_value;\n");
  t.put("src/gadget_list.txt", "nothing of the word inside\n");
  t.rescan();
  ASSERT_EQ(t.scan.changed.size(), 1u);
  EXPECT_EQ(hit_places(t.words("gadget", 5)), (std::vector<std::string>{"src/gadget_list.txt:1"}));

  auto far = t.words("sprocket", 5);
  ASSERT_EQ(far.hits.size(), 1u);
  EXPECT_EQ(far.hits[0].line, 1u);
  EXPECT_EQ(far.hits[0].snippet, "first line here");

  auto cut = t.words("cog", 5);
  ASSERT_EQ(cut.hits.size(), 1u);
  EXPECT_EQ(cut.hits[0].snippet, wide.substr(0, 200) + "…");
}

TEST(RankedWords, TestLikePaths) {
  struct Case {
    const char* path;
    bool test_like;
  } cases[] = {
      {"tests/a.rs", true},
      {"src/tests/a.rs", true},
      {"node_modules/x/i.js", true},
      {"src/test_parser.py", true},
      {"src/parser_test.go", true},
      {"web/app.spec.ts", true},
      {"web/app.test.js", true},
      {"lib/user_spec.rb", true},
      {"src/testing/a.rs", false},
      {"src/latest.rs", false},
      {"tests", false},
      {"src/Tests/a.rs", false},
      {"src/contest_x.rs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_test_path(c.path), c.test_like) << c.path;
}

TEST(SymbolLookup, OrdersByOwnerImplementationTestsAndFreshness) {
  Tree t;
  t.put("src/a_other.rs", "fn name() {}\n");
  t.put("src/b_user.rs", "struct User {}\nimpl User {\n    fn name(&self) {}\n}\n");
  t.put("src/c_impl.rs", "impl Name {}\nstruct Name {}\n");
  t.put("tests/name.rs", "struct Name {}\n");
  t.build();

  EXPECT_EQ(definition_places(t.symbol("User::name")),
            (std::vector<std::string>{"src/b_user.rs:3", "src/a_other.rs:1"}));
  EXPECT_EQ(definition_places(t.symbol("Name")),
            (std::vector<std::string>{"src/c_impl.rs:2", "tests/name.rs:1", "src/c_impl.rs:1"}));

  t.put("src/z_new.rs", "fn name() {}\n");
  t.put("src/a_other.rs", "// moved\n\nfn name() {}\n");
  t.rescan();
  auto fresh = t.symbol("name", false, 2);
  EXPECT_EQ(definition_places(fresh),
            (std::vector<std::string>{"src/a_other.rs:3", "src/z_new.rs:1"}));
  EXPECT_EQ(fresh.more, 1u);
  EXPECT_EQ(fresh.definitions[0].text, "fn name() {}");
}

TEST(SymbolLookup, FallsBackThroughStartPartAndWords) {
  Tree t;
  t.put("src/user.py",
        "def get_user():\n    pass\ndef GetUser():\n    pass\ndef parse_args():\n    pass\n");
  t.put("src/ids.py", "# the id registry of widgets\nidentity = 1\n");
  const std::string long_def = "def qqq_tail(" + std::string(290, 'a') + "):";
  t.put("src/long.py", long_def + "\n    pass\n");
  t.build();
  struct Case {
    const char* name;
    SymbolAnswer::Mode mode;
    std::vector<std::string> places;
  } cases[] = {
      {"get_user", SymbolAnswer::Mode::Exact, {"src/user.py:1"}},
      {"parse", SymbolAnswer::Mode::Start, {"src/user.py:5"}},
      {"getuser", SymbolAnswer::Mode::Part, {"src/user.py:1", "src/user.py:3"}},
      {"et_us", SymbolAnswer::Mode::Part, {"src/user.py:1"}},
      {"registry widgets", SymbolAnswer::Mode::Words, {"src/ids.py:1"}},
      {"registry", SymbolAnswer::Mode::Words, {"src/ids.py:1"}},
  };
  for (const Case& c : cases) {
    auto a = t.symbol(c.name);
    EXPECT_EQ(a.mode, c.mode) << c.name;
    EXPECT_EQ(definition_places(a), c.places) << c.name;
  }
  // Two bytes never reach the part mode: 'id' is no part of 'identity' here.
  auto id = t.symbol("id");
  EXPECT_NE(id.mode, SymbolAnswer::Mode::Part);
  // A definition line of 305 bytes shows its first 200 and "…".
  auto cut = t.symbol("qqq_tail");
  ASSERT_EQ(cut.definitions.size(), 1u);
  EXPECT_EQ(cut.definitions[0].text, long_def.substr(0, 200) + "…");
}

TEST(SymbolLookup, UsesAreWholeWordsAndNeverADefinitionLine) {
  Tree t;
  t.put("src/a.js",
        "function user() {}\nconst username = 1;\nlet $user = 2;\nf(user);\nuser.name = 3;\n");
  t.put("src/b.js", "function a_b() {}\nconst x = a_b;\n");
  t.build();
  auto a = t.symbol("user", true);
  EXPECT_EQ(definition_places(a), (std::vector<std::string>{"src/a.js:1"}));
  std::vector<std::string> uses;
  for (const SearchMatch& m : a.uses) uses.push_back(m.path + ":" + std::to_string(m.line));
  EXPECT_EQ(uses, (std::vector<std::string>{"src/a.js:4", "src/a.js:5"}));
  EXPECT_TRUE(t.symbol("user", false).uses.empty());
  // A name that is no plain literal is not searched for uses.
  t.put("src/c.js", "function a$b() {}\nuse(a$b);\n");
  t.rescan();
  auto meta = t.symbol("a$b", true);
  EXPECT_EQ(definition_places(meta), (std::vector<std::string>{"src/c.js:1"}));
  EXPECT_TRUE(meta.uses.empty());
}

TEST(SymbolLookup, TheServiceAnswersOffAndBuildingFirst) {
  test::TempDir dir;
  auto root = dir.path() / "p";
  test::write_file(root / "a.c", "int a(void) {\n");
  auto service = make_index_service(root.string(), dir.path() / "data", IndexMode::Off,
                                    std::nullopt, std::nullopt, false);
  auto off = service->symbol("a", false, 20, std::chrono::milliseconds(0));
  EXPECT_EQ(off.error(), "the code index is off here (/index on): use grep");
  service->set_index_mode(IndexMode::On);
  auto none = service->symbol("a", false, 20, std::chrono::milliseconds(0));
  EXPECT_EQ(none.error(), "there is no code index here yet: use grep");
  service->state().status.store(IndexStatus::Building);
  service->state().progress_done.store(50);
  service->state().progress_total.store(200);
  auto building = service->symbol("a", false, 20, std::chrono::milliseconds(120));
  EXPECT_EQ(building.error(), "the code index is being built (25%): use grep for now");
  service->state().status.store(IndexStatus::None);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
