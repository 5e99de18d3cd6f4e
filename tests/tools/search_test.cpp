// grep, find and the ignore rules against ripgrep and git on a generated tree
// with nested .gitignore files.
#include "tools/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "json/jsonw.h"
#include "platform/text/utf8.h"
#include "support/temp_home.h"
#include "tools/dispatch.h"
#include "tools/walk.h"

namespace vx::tools {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

// Flags that make ripgrep read exactly the git rules: hidden files searched,
// no .ignore/.rgignore files, no global excludes, no configuration.
const char* kRg =
    "rg --no-config --hidden --no-ignore-dot --no-ignore-global --no-messages -g '!.git'";

class SearchTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path().string();
    ctx.root = root;
    ASSERT_EQ(test::run_command("git init -q " + root).status, 0);
    auto w = [&](const std::string& rel, const std::string& text) {
      test::write_file(dir.path() / rel, text);
    };
    w(".gitignore", "build/\n*.log\n!keep.log\n/dist\ndocs/*.md\n #odd\n# comment\n");
    w(".git/info/exclude", "secret*\n");
    w("src/.gitignore", "gen\n!*.keep\nlocal/\n");
    w("a/.gitignore", "*.tmp\n/b/only_here.txt\n");
    w("a/b/.gitignore", "!x.tmp\n");
    w("keep.log", "needle in keep\n");
    w("drop.log", "needle dropped\n");
    w("dist/x.txt", "needle in dist\n");
    w("src/dist/y.txt", "needle in src dist\n");
    w("docs/a.md", "needle doc\n");
    w("x/docs/a.md", "needle deeper doc\n");
    w("build/out.txt", "needle build\n");
    w("src/build", "needle file named build\n");
    w("src/gen/g.txt", "needle gen\n");
    w("src/local/l.txt", "needle local\n");
    w("src/main.c",
      "int main() { return 0; } // needle\nneedle needle twice\nno match\nlast needle");
    w("src/sub/deep/f.keep", "needle keep\n");
    w("a/one.tmp", "needle tmp\n");
    w("a/b/x.tmp", "needle x tmp\n");
    w("a/b/only_here.txt", "needle only\n");
    w("a/c/b/only_here.txt", "needle only deeper\n");
    w("secret.txt", "needle secret\n");
    w(".hidden/h.txt", "needle hidden\n");
    w("crlf.txt", "needle crlf\r\nplain\r\n");
    w("B.txt", "needle upper\n");
    w(" #odd", "needle odd\n");
    for (int i = 0; i < 300; ++i)
      w("many/f" + std::to_string(i) + ".txt", "x\nneedle " + std::to_string(i) + "\n");
  }
  // ripgrep run from the root on `where`, its paths made relative to `where`
  // and its line texts without the carriage return that ours leaves out.
  std::string rg(const std::string& args, const std::string& where = "") {
    std::string out =
        test::run_command("cd '" + root + "' && " + kRg + " " + args + " " + where).out;
    std::string cleaned;
    for (const auto& line : lines_of(out)) {
      std::string l = line;
      if (!where.empty() && l.starts_with(where + "/")) l.erase(0, where.size() + 1);
      if (l.ends_with('\r')) l.pop_back();
      cleaned += l + "\n";
    }
    return cleaned;
  }
  std::string root;
  test::TempDir dir;
  ToolContext ctx;
};

TEST_F(SearchTreeTest, GrepAgreesWithRipgrepLineForLine) {
  auto ours = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","limit":100000})");
  ASSERT_FALSE(ours.is_error) << ours.text;
  auto theirs = rg("-n --no-heading --with-filename needle");
  EXPECT_EQ(lines_of(ours.text), lines_of(theirs));
  EXPECT_EQ(lines_of(ours.text).size(), 313u);

  // A regular expression and a case-insensitive search.
  ours = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle [0-9]+$","limit":100000})");
  EXPECT_EQ(lines_of(ours.text), lines_of(rg("-n --no-heading --with-filename 'needle [0-9]+$'")));
  ours = dispatch_tool_call(ctx, "grep",
                            R"j({"pattern":"NEEDLE (?<w>in)","ignore_case":true,"limit":100000})j");
  EXPECT_EQ(lines_of(ours.text),
            lines_of(rg("-n -i --no-heading --with-filename 'NEEDLE (?P<w>in)'")));

  // A subdirectory root reads the outer rules of the repository.
  ours = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","path":"src","limit":1000})");
  EXPECT_EQ(lines_of(ours.text), lines_of(rg("-n --no-heading --with-filename needle", "src")));
}

TEST_F(SearchTreeTest, FindAgreesWithRipgrepFileForFile) {
  auto ours = dispatch_tool_call(ctx, "find", R"({"pattern":"**","limit":100000})");
  EXPECT_EQ(lines_of(ours.text), lines_of(rg("--files")));
  ours = dispatch_tool_call(ctx, "find", R"({"pattern":"*.txt","path":"a","limit":100000})");
  // ripgrep's -g would bring ignored files back, so its list is filtered here.
  std::vector<std::string> txt;
  for (const auto& l : lines_of(rg("--files", "a")))
    if (l.ends_with(".txt")) txt.push_back(l);
  EXPECT_EQ(lines_of(ours.text), txt);
  EXPECT_EQ(dispatch_tool_call(ctx, "find", R"({"pattern":"src/*.c"})").text, "src/main.c\n");
  // A path that is not there is said to be missing, by find as by grep.
  for (const char* tool : {"find", "grep"}) {
    auto missing = dispatch_tool_call(ctx, tool, R"({"pattern":"*.zz","path":"nothing-here"})");
    EXPECT_TRUE(missing.is_error) << tool;
    EXPECT_EQ(missing.text, "nothing-here: the path does not exist") << tool;
  }
}

TEST_F(SearchTreeTest, IgnoreDecisionsAgreeWithGitCheckIgnore) {
  std::set<std::string> walked;
  ProjectWalk walk = load_git_excludes(root, true);
  while (auto f = next_walked_file(walk)) walked.insert(f->relative_path);
  std::string all;
  for (auto& e : fs::recursive_directory_iterator(dir.path())) {
    auto rel = fs::relative(e.path(), dir.path()).string();
    if (rel == ".git" || rel.starts_with(".git/") || !e.is_regular_file()) continue;
    all += rel + "\n";
  }
  test::write_file(dir.path() / ".paths", all);
  auto ignored =
      lines_of(test::run_command("cd '" + root + "' && git check-ignore --stdin < .paths").out);
  std::set<std::string> ignored_set(ignored.begin(), ignored.end());
  for (const auto& rel : lines_of(all)) {
    if (rel == ".paths") continue;
    EXPECT_EQ(walked.count(rel) == 0, ignored_set.count(rel) == 1) << rel;
  }
}

TEST_F(SearchTreeTest, LimitsAndOrder) {
  auto r = search_parallel(root, "needle", {std::nullopt, 3, false});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->matches.size(), 3u);
  EXPECT_TRUE(r->limit_hit);
  // Byte order: '.hidden' and 'B.txt' before 'a/...'.
  EXPECT_EQ(r->matches[0].path, ".hidden/h.txt");
  EXPECT_EQ(r->matches[1].path, "B.txt");
  EXPECT_EQ(r->matches[2].path, "a/b/x.tmp");

  // Four workers give exactly what one gives, for every limit.
  for (uint64_t limit : {1u, 5u, 100u, 200u, 312u, 313u, 10000u}) {
    auto one = search_parallel(root, "needle [0-9]", {std::nullopt, limit, false}, 1);
    auto four = search_parallel(root, "needle [0-9]", {std::nullopt, limit, false}, 4);
    ASSERT_TRUE(one && four);
    EXPECT_EQ(one->matches, four->matches) << limit;
    EXPECT_EQ(one->limit_hit, four->limit_hit) << limit;
  }
  auto exact = search_parallel(root, "needle [0-9]", {std::nullopt, 300, false}, 4);
  EXPECT_FALSE(exact->limit_hit);
  auto over = search_parallel(root, "needle [0-9]", {std::nullopt, 299, false}, 4);
  EXPECT_TRUE(over->limit_hit);

  auto out =
      dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","path":"src/main.c","limit":2})");
  EXPECT_EQ(out.text,
            "main.c:1:int main() { return 0; } // needle\nmain.c:2:needle needle twice\n… the "
            "first 2 are shown\n");
  out = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","path":"crlf.txt"})");
  EXPECT_EQ(out.text, "crlf.txt:1:needle crlf\n");
  out = dispatch_tool_call(ctx, "grep", R"j({"pattern":"(unclosed"})j");
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.text.rfind("the pattern `(unclosed` did not parse: ", 0), 0u) << out.text;
  EXPECT_EQ(dispatch_tool_call(ctx, "grep", R"({"pattern":"zzzz-nothing","path":"a"})").text,
            "no matches; files looked through: 4");
  EXPECT_EQ(dispatch_tool_call(ctx, "grep", "{}").text, "a required argument is missing: pattern");
}

// Past the files the calling thread searches first, the workers list the
// rest of the tree themselves, each directory with the rules in force there:
// a padding that sorts first leaves every ignore file of the tree to them.
TEST_F(SearchTreeTest, WorkersWalkTheRestWithTheRulesOfEachDirectory) {
  for (int i = 0; i < 40; ++i)
    test::write_file(dir.path() / fmt::format("  pad/p{:02}.txt", i), "padding\n");
  auto ours = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","limit":100000})");
  EXPECT_EQ(lines_of(ours.text), lines_of(rg("-n --no-heading --with-filename needle")));
  for (uint64_t limit : {1u, 2u, 20u, 100u, 312u, 313u, 10000u}) {
    auto one = search_parallel(root, "needle", {std::nullopt, limit, false}, 1);
    auto one_lines = search_parallel(root, "needle", {std::nullopt, limit, false, true}, 1);
    ASSERT_TRUE(one && one_lines);
    for (unsigned workers : {2u, 4u}) {
      auto rows = search_parallel(root, "needle", {std::nullopt, limit, false}, workers);
      auto lines = search_parallel(root, "needle", {std::nullopt, limit, false, true}, workers);
      ASSERT_TRUE(rows && lines);
      EXPECT_EQ(rows->matches, one->matches) << limit << " " << workers;
      EXPECT_EQ(rows->limit_hit, one->limit_hit) << limit << " " << workers;
      EXPECT_EQ(lines->lines.text, one_lines->lines.text) << limit << " " << workers;
      EXPECT_EQ(lines->lines.print, one_lines->lines.print) << limit << " " << workers;
      EXPECT_EQ(lines->limit_hit, one_lines->limit_hit) << limit << " " << workers;
      if (!one->limit_hit) EXPECT_EQ(lines->files, one_lines->files) << limit << " " << workers;
    }
  }
}

// A literal that holds a line break is looked for in each file read whole,
// by the calling thread and by the workers alike.
TEST_F(SearchTreeTest, ALiteralWithALineBreakIsFoundInEveryFile) {
  for (bool as_lines : {false, true}) {
    auto one = search_parallel(root, "x\nneedle", {std::nullopt, 10000, false, as_lines}, 1);
    auto four = search_parallel(root, "x\nneedle", {std::nullopt, 10000, false, as_lines}, 4);
    ASSERT_TRUE(one && four);
    EXPECT_EQ(one->found(), 300u) << as_lines;
    EXPECT_EQ(four->matches, one->matches) << as_lines;
    EXPECT_EQ(four->lines.text, one->lines.text) << as_lines;
    EXPECT_EQ(four->files, one->files) << as_lines;
  }
}

// The repeated-call print of grep's output is made by the threads that make
// the lines and joined in order; it is the print of the text read whole, for
// any number of threads and wherever the limit cuts a batch.
TEST_F(SearchTreeTest, GrepPrintsItsOutputWhereItIsMade) {
  auto whole = [](std::string_view text) {
    core::LinePrint p;
    p.add_text(text);
    return p;
  };
  for (uint64_t limit : {1u, 5u, 100u, 299u, 313u, 10000u}) {
    auto one = search_parallel(root, "needle", {std::nullopt, limit, false, true}, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->lines.print, whole(one->lines.text)) << limit;
    for (unsigned workers : {2u, 4u}) {
      auto r = search_parallel(root, "needle", {std::nullopt, limit, false, true}, workers);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->lines.text, one->lines.text) << limit << " " << workers;
      EXPECT_EQ(r->lines.ends, one->lines.ends) << limit << " " << workers;
      EXPECT_EQ(r->limit_hit, one->limit_hit) << limit << " " << workers;
      // Where the limit cuts the search, how many files the workers had read by then varies.
      if (!one->limit_hit) EXPECT_EQ(r->files, one->files) << limit << " " << workers;
      EXPECT_EQ(r->lines.print, whole(r->lines.text)) << limit << " " << workers;
    }
  }
  // Megabytes of lines: the join copies them on several threads.
  for (int f = 0; f < 96; ++f) {
    std::string text;
    for (int line = 0; line < 500; ++line)
      text += fmt::format("needle {} of file {} with words enough to make a long line\n", line, f);
    test::write_file(dir.path() / fmt::format("big/f{:02}.txt", f), text);
  }
  auto one = search_parallel(root + "/big", "needle", {std::nullopt, 1000000, false, true}, 1);
  auto four = search_parallel(root + "/big", "needle", {std::nullopt, 1000000, false, true}, 4);
  ASSERT_TRUE(one && four);
  ASSERT_GT(four->lines.text.size(), 2u << 20);
  EXPECT_TRUE(four->lines.text == one->lines.text);
  EXPECT_TRUE(four->lines.ends == one->lines.ends);
  EXPECT_EQ(four->lines.print, whole(one->lines.text));
  // A session whose cap lets the whole answer through.
  ctx.tool_output_bytes = 64u << 20;
  for (const char* args :
       {R"({"pattern":"needle","limit":100000})", R"({"pattern":"needle","limit":7})"}) {
    auto out = dispatch_tool_call(ctx, "grep", args);
    ASSERT_GT(out.printed, 0u) << args;
    EXPECT_EQ(out.print, whole(std::string_view(out.text).substr(0, out.printed))) << args;
    EXPECT_EQ(out.text.substr(out.printed).empty(),
              std::string(args).find("100000") != std::string::npos);
  }
}

// The lines are sized for the request that carries them as they are made,
// each run by its thread: the size is the escaping's of the text read whole,
// whatever the bytes (quotes, backslashes, controls, ill-formed UTF-8, a line
// past the cut), the number of threads, and wherever the limit cuts a run.
TEST_F(SearchTreeTest, GrepSizesItsOutputsEscapingWhereItIsMade) {
  const std::string odd =
      "needle \"quoted\" back\\slash\ttab \x01\x1f del\x7f bad\xff\xfe \xe2\x82 cut "
      "caf\xc3\xa9 \u2028 end\r\n" +
      std::string(600, 'n') + "\xc3\xa9needle\n";
  for (int f = 0; f < 90; ++f) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += fmt::format("{} {}\n", line, odd);
    test::write_file(dir.path() / fmt::format("odd/d{}/f{:02}.txt", f % 7, f), text);
  }
  const std::string odd_root = root + "/odd";
  for (uint64_t limit : {3u, 250u, 4321u, 1000000u}) {
    for (unsigned workers : {1u, 2u, 4u}) {
      auto r = search_parallel(odd_root, "needle", {std::nullopt, limit, false, true}, workers);
      ASSERT_TRUE(r);
      ASSERT_TRUE(r->escaped) << limit << " " << workers;
      EXPECT_EQ(*r->escaped, json::json_lossy_escaped_size(r->lines.text))
          << limit << " " << workers;
    }
  }
  ctx.tool_output_bytes = 64u << 20;
  for (const char* args : {R"({"pattern":"needle","path":"odd","limit":100000})",
                           R"({"pattern":"needle","path":"odd","limit":7})"}) {
    auto out = dispatch_tool_call(ctx, "grep", args);
    ASSERT_GT(out.printed, 0u) << args;
    EXPECT_EQ(out.escaped,
              json::json_lossy_escaped_size(std::string_view(out.text).substr(0, out.printed)))
        << args;
  }
}

// The rows as grep shows them.
std::string as_lines(const std::vector<SearchMatch>& rows) {
  std::string out;
  for (const SearchMatch& m : rows)
    out += m.path + ":" + std::to_string(m.line) + ":" + m.text + "\n";
  return out;
}

// The reference the search is held to: the whole text at once, each match's
// line found from where the match stands, once a line, shown without its
// carriage return and cut at 512 bytes on a character's start.
void whole_text_matches(const Matcher& matcher, std::string_view text, std::string_view rel,
                        std::vector<SearchMatch>& out) {
  uint64_t number = 1, last = 0;
  size_t counted_to = 0;
  for (size_t from = 0; auto hit = matcher.next(text, from);) {
    from = hit->second;
    const size_t lf = hit->first == 0 ? std::string_view::npos : text.rfind('\n', hit->first - 1);
    const size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    number += static_cast<uint64_t>(std::count(text.begin() + static_cast<long>(counted_to),
                                               text.begin() + static_cast<long>(start), '\n'));
    counted_to = start;
    if (number == last) continue;
    last = number;
    std::string_view line = text.substr(start, text.find('\n', hit->first) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string shown;
    if (line.size() > 512) {
      // The 512 bytes from 128 before the match, each cut marked.
      const size_t at = matcher.locate(line, hit->first - start);
      size_t begin = at > 128 ? at - 128 : 0;
      if (begin + 512 > line.size()) begin = line.size() - 512;
      shown = (begin > 0 ? "…" : "") + std::string(line.substr(begin, 512)) +
              (begin + 512 < line.size() ? "…" : "") +
              fmt::format(" [a line of {} bytes, cut around the match]", line.size());
      line = shown;
    }
    out.push_back({std::string(rel), platform::utf8_lossy(line), number});
  }
}

// Files are read a piece at a time; what is found is what the whole file gives,
// as rows or as grep's lines, on one thread or four, for every limit: matches
// on both sides of a piece's end, a line longer than a piece, a last line
// without its line feed, carriage returns, a literal holding a line feed, a
// file with a NUL in its first 8 KiB left out and one with a NUL later kept;
// an empty file counted, a file of exactly one piece, a file over 8 MiB
// searched and a named pipe left out.
TEST(SearchPieces, WhatTheWholeFileGives) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  std::mt19937 random(5);
  std::string big;
  for (int i = 0; i < 9000; ++i) {
    big += fmt::format("line {} {}", i, std::string(random() % 40, "ab ;"[random() % 4]));
    if (i % 7 == 0) big += " needle";
    big += i % 3 == 0 ? "\r\n" : "\n";
  }
  test::write_file(dir.path() / "big.txt", big);
  std::string long_line(150000, 'x');
  long_line.insert(70000, "needle");
  test::write_file(dir.path() / "long.txt", "needle first\n" + long_line + "\nline\nneedle last");
  test::write_file(dir.path() / "nul_early.txt", std::string("needle\0x\n", 9));
  test::write_file(dir.path() / "nul_late.txt",
                   std::string(9000, 'a') + std::string("\0\nneedle late\n", 15));
  for (int i = 0; i < 40; ++i)
    test::write_file(dir.path() / fmt::format("s/f{:02}.txt", i), "needle\nline\n");
  test::write_file(dir.path() / "empty.txt", "");
  std::string piece;
  for (int i = 0; i < 5041; ++i) piece += "needle line\n";
  piece += std::string(65536 - piece.size() - 1, 'z') + "\n";
  test::write_file(dir.path() / "piece.txt", piece);
  test::write_file(dir.path() / "too_large.txt", "needle\n" + std::string(8 << 20, 'a'));
  // Two pages whole: a read short of the piece that ends on a page boundary.
  test::write_file(dir.path() / "pages.txt",
                   "needle\n" + std::string(8192 - 7 - 13, 'p') + "\nneedle last\n");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);

  struct Case {
    std::string pattern;
    bool ignore_case;
  } cases[] = {
      {"needle", false}, {"line [0-9]+7 ", false}, {"NEEDLE", true}, {"needle\nline", false}};
  for (const Case& c : cases) {
    // The whole files, in the walk's order.
    auto m = Matcher::build(c.pattern, c.ignore_case);
    ASSERT_TRUE(m);
    std::vector<SearchMatch> whole;
    uint64_t files = 0;
    ProjectWalk walk = load_git_excludes(root, true);
    std::string text;
    while (auto f = next_walked_file(walk)) {
      // Any regular text file, whatever its size.
      struct stat st;
      if (::stat(f->full_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      text = test::read_file(f->full_path);
      if (!starts_as_text(text)) continue;
      ++files;
      whole_text_matches(*m, text, f->relative_path, whole);
    }
    ASSERT_GT(whole.size(), 40u) << c.pattern;
    for (uint64_t limit : {1u, 45u, 1000u, 100000u}) {
      std::vector<SearchMatch> want(whole.begin(),
                                    whole.begin() + std::min<size_t>(limit, whole.size()));
      for (unsigned workers : {1u, 4u}) {
        SearchOptions options{std::nullopt, limit, c.ignore_case};
        auto rows = search_parallel(root, c.pattern, options, workers);
        options.as_lines = true;
        auto lines = search_parallel(root, c.pattern, options, workers);
        ASSERT_TRUE(rows && lines);
        const std::string where =
            c.pattern + " " + std::to_string(limit) + " " + std::to_string(workers);
        EXPECT_EQ(rows->matches, want) << where;
        EXPECT_EQ(lines->lines.text, as_lines(want)) << where;
        EXPECT_EQ(lines->lines.size(), want.size()) << where;
        // A file over the index's 8 MiB is searched, as rg searches it.
        if (limit == 100000u && c.pattern == "needle") {
          EXPECT_NE(lines->lines.text.find("too_large.txt:1:needle\n"), std::string::npos);
        }
        EXPECT_TRUE(lines->matches.empty()) << where;
        EXPECT_EQ(rows->limit_hit, whole.size() > limit) << where;
        EXPECT_EQ(lines->limit_hit, rows->limit_hit) << where;
        if (!rows->limit_hit) {
          EXPECT_EQ(rows->files, files) << where;
          EXPECT_EQ(lines->files, files) << where;
        }
      }
    }
  }
}

// Past the first 256 KiB the rest of a walk goes to the workers; when the
// walk ended within them (one large file named alone) nothing was left to
// join, and the search aborted. Every shape answers as one thread does and as
// rg does: a file named alone, a folder of one large file, many large files,
// a match in a file's last byte, a file of exactly 256 KiB.
TEST(SearchSizes, LargeFilesAnswerAsOneThreadAndRgDo) {
  test::TempDir dir;
  const auto log = [](size_t lines, std::string_view last) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
      text += fmt::format("2026-01-01 INFO request {} served in {} ms\n", i, i % 997);
    return text + std::string(last);
  };
  const fs::path d = dir.path();
  test::write_file(d / "alone/h5000.log", log(5000, ""));
  test::write_file(d / "last/h.log", log(5000, "tail ERROR"));
  test::write_file(d / "one/big.log", log(6000, "ERROR here\n"));
  for (int i = 0; i < 6; ++i)
    test::write_file(d / fmt::format("many/f{}.log", i), log(5000 + 100 * i, "ERROR at end\n"));
  test::write_file(d / "many/small.txt", "ERROR small\n");
  std::string exact = log(7000, "");
  exact.resize(256 * 1024 - 6);
  exact += "ERROR\n";
  test::write_file(d / "exact/e.log", exact);
  ASSERT_EQ(fs::file_size(d / "exact/e.log"), 256u * 1024);
  for (const char* where :
       {"alone/h5000.log", "alone", "last/h.log", "one", "many", "exact", "exact/e.log", ""}) {
    const std::string root = *where ? (d / where).string() : d.string();
    std::string rg =
        test::run_command(std::string(kRg) + " --no-heading -n --sort path -e ERROR '" + root +
                          "' 2>/dev/null")
            .out;
    // rg names a file given alone without its path.
    std::string want_lines;
    for (const std::string& l : lines_of(rg)) {
      const std::string prefix = root + "/";
      want_lines += (l.starts_with(prefix) ? l.substr(prefix.size()) : l) + "\n";
    }
    for (unsigned workers : {1u, 4u}) {
      SearchOptions options;
      options.limit = 1000;
      auto rows = search_parallel(root, "ERROR", options, workers);
      ASSERT_TRUE(rows) << where;
      std::string got;
      for (const SearchMatch& m : rows->matches)
        got += (fs::is_regular_file(root) ? std::string() : m.path + ":") + std::to_string(m.line) +
               ":" + m.text + "\n";
      std::string sorted;
      for (const std::string& l : lines_of(got)) sorted += l + "\n";
      EXPECT_EQ(sorted, want_lines) << where << " " << workers;
      EXPECT_GT(rows->files, 0u) << where;
    }
  }
}

// A file system that hands a read over in parts, one page at a time (a
// network or FUSE file system may): what lies past the first page is found.
ssize_t page_at_a_time(int fd, void* data, size_t size) {
  return ::read(fd, data, std::min<size_t>(size, 4096));
}

TEST(SearchPieces, ReadsHandedOverAPageAtATimeFindWhatLiesPastTheFirst) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  test::write_file(dir.path() / "paged.txt",
                   "needle first\n" + std::string(3 * 4096, 'p') + "\nneedle last\n");
  set_file_read_for_tests(page_at_a_time);
  SearchOptions options{std::nullopt, 100, false};
  options.as_lines = true;
  auto found = search_parallel(root, "needle", options, 1);
  set_file_read_for_tests(nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->lines.text, "paged.txt:1:needle first\npaged.txt:3:needle last\n");
}

// Reads that set the turn's cancel flag once the first MiB has been read, as Esc pressed while
// grep goes through one large file would.
std::atomic<size_t> g_read_bytes{0};
const platform::CancelFlag* g_cancel_after = nullptr;
ssize_t cancel_after_a_mib(int fd, void* data, size_t size) {
  const ssize_t got = ::read(fd, data, size);
  if (got > 0 && g_read_bytes.fetch_add(static_cast<size_t>(got)) + static_cast<size_t>(got) >=
                     (size_t{1} << 20))
    g_cancel_after->set();
  return got;
}

// The cancel flag ends a search inside one file within a few MiB, and one set before it
// starts reads nothing; either way grep says it was stopped, never that nothing matched.
TEST(SearchCancel, TheTurnsCancelEndsTheSearchOfOneLargeFile) {
  test::TempDir dir;
  const std::string line = "2026-12-18 INFO request 12345 served in 17 ms from pool alpha\n";
  std::string text;
  text.reserve((12u << 20) + line.size());
  while (text.size() < (12u << 20)) text += line;
  test::write_file(dir.path() / "big.log", text);
  ToolContext ctx;
  ctx.root = dir.path().string();
  ctx.cancel = platform::CancelFlag();
  g_cancel_after = &*ctx.cancel;
  const std::string stopped =
      "the search was stopped: the turn was cancelled before it had read every file";
  for (const bool before : {false, true}) {
    g_read_bytes = 0;
    if (before) ctx.cancel->set();
    set_file_read_for_tests(cancel_after_a_mib);
    const auto out = dispatch_tool_call(ctx, "grep", R"({"pattern":"ERROR","path":"big.log"})");
    set_file_read_for_tests(nullptr);
    EXPECT_TRUE(out.is_error) << before;
    EXPECT_EQ(out.text, stopped) << before;
    EXPECT_LT(g_read_bytes.load(), before ? size_t{1} : size_t{6} << 20) << before;
    ctx.cancel->clear();
  }
}

// The threads' order fixed by the test: the work named `early` starts only
// once the work named `late`, later in the search's order, is done.
struct HeldBack {
  HeldBack(std::string e, std::string l) : early(std::move(e)), late(std::move(l)) {}
  std::string early, late;
  std::mutex mu;
  std::condition_variable cv;
  bool late_done = false;   // guarded by mu
  bool early_held = false;  // guarded by mu
};
HeldBack* g_held = nullptr;

void hold_early_until_late(bool finished, std::string_view what) {
  std::unique_lock lock(g_held->mu);
  if (finished && what == g_held->late) {
    g_held->late_done = true;
    g_held->cv.notify_all();
  }
  // Bounded only so that a search that never reaches the later work cannot hang the run.
  if (!finished && what == g_held->early)
    g_held->early_held =
        g_held->cv.wait_for(lock, std::chrono::minutes(2), [] { return g_held->late_done; });
}

// A run later in the walk that ends first with more matches than the limit
// does not cut out an earlier directory that has not been searched yet: the
// result is the one a single thread gives, in walk order.
TEST(SearchTree, ALaterRunEndingFirstLeavesTheEarlierMatches) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  // Past what the calling thread searches alone, so that d/ and e/ go to the threads.
  test::write_file(dir.path() / "a_big.txt", std::string(300 * 1024, 'x') + "\n");
  test::write_file(dir.path() / "d" / "early.txt", "needle early\n");
  std::string late;
  for (int i = 1; i <= 5; ++i) late += "needle late " + std::to_string(i) + "\n";
  test::write_file(dir.path() / "e" / "late.txt", late);
  for (const bool as_lines : {false, true}) {
    SearchOptions options{std::nullopt, 2, false};
    options.as_lines = as_lines;
    auto one = search_parallel(root, "needle", options, 1);
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->limit_hit);
    HeldBack held("d/", "e/late.txt");
    g_held = &held;
    set_search_step_for_tests(hold_early_until_late);
    auto two = search_parallel(root, "needle", options, 2);
    set_search_step_for_tests(nullptr);
    g_held = nullptr;
    ASSERT_TRUE(two);
    EXPECT_TRUE(held.early_held) << as_lines;
    EXPECT_TRUE(two->limit_hit) << as_lines;
    if (as_lines) {
      EXPECT_EQ(one->lines.text, "d/early.txt:1:needle early\ne/late.txt:1:needle late 1\n");
      EXPECT_EQ(two->lines.text, one->lines.text);
    } else {
      ASSERT_EQ(one->matches.size(), 2u);
      EXPECT_EQ(one->matches[0].path, "d/early.txt");
      EXPECT_EQ(two->matches, one->matches);
    }
  }
}

// The same for batches searched in order: a later batch that ends first with
// more matches than wanted leaves the earlier batch its own.
TEST(SearchTree, ALaterBatchEndingFirstLeavesTheEarlierMatches) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  test::write_file(dir.path() / "early.txt", "needle early\n");
  test::write_file(dir.path() / "late.txt", "needle 1\nneedle 2\nneedle 3\n");
  const auto file = [&](const char* name) {
    return OrderedSearch::File{root + "/" + name, name, true};
  };
  HeldBack held("early.txt", "late.txt");
  g_held = &held;
  set_search_step_for_tests(hold_early_until_late);
  OrderedSearch search("needle", false, 2, 2);
  search.publish({file("early.txt")});
  search.publish({file("late.txt")});
  search.finish();
  set_search_step_for_tests(nullptr);
  g_held = nullptr;
  EXPECT_TRUE(held.early_held);
  auto& batches = search.batches();
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0]->matches.size(), 1u);
  EXPECT_EQ(batches[0]->matches[0].path, "early.txt");
}

// A directory of 3,000 names holds more entries than one read of the
// directory gives: every one is listed, globbed and searched.
TEST(SearchFiles, ADirectoryOfThreeThousandFilesIsTakenWhole) {
  test::TempDir dir;
  const fs::path many = dir.path() / "many";
  fs::create_directories(many);
  for (int i = 0; i < 3000; ++i)
    test::write_file(many / fmt::format("a_file_with_a_longer_name_{:04}.txt", i), "needle\n");
  ToolContext ctx;
  ctx.root = dir.path().string();
  // Every line in the answer: past the cap it would be cut.
  ctx.tool_output_bytes = 1 << 20;
  auto count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  uint64_t walked = 0;
  ProjectWalk walk = load_git_excludes(many.string(), true);
  while (next_walked_file(walk)) ++walked;
  EXPECT_EQ(walked, 3000u);
  auto listed = dispatch_tool_call(ctx, "find", R"({"pattern":"**","path":"many","limit":100000})");
  EXPECT_EQ(count(listed.text), 3000) << listed.text.substr(0, 200);
  auto globbed =
      dispatch_tool_call(ctx, "find", R"({"pattern":"*_2???.txt","path":"many","limit":100000})");
  EXPECT_EQ(count(globbed.text), 1000) << globbed.text.substr(0, 200);
  auto grepped =
      dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","path":"many","limit":100000})");
  EXPECT_EQ(count(grepped.text), 3000) << grepped.text.substr(0, 200);
}

TEST(IgnoreLines, Parsing) {
  auto rules = parse_ignore_lines("#x\n!\n #x\n/\n!/keep.log\nbuild/  \r\ndocs/*.md\n");
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].pattern, " #x");
  EXPECT_TRUE(rules[1].negated && rules[1].anchored);
  EXPECT_TRUE(rules[2].directory_only && !rules[2].anchored);
  EXPECT_EQ(rules[2].pattern, "build");
  EXPECT_TRUE(rules[3].anchored);
  EXPECT_TRUE(is_ignored(rules, "src/build", true));
  EXPECT_FALSE(is_ignored(rules, "src/build", false));
  EXPECT_TRUE(is_ignored(rules, "docs/a.md", false));
  EXPECT_FALSE(is_ignored(rules, "x/docs/a.md", false));
}

// Line numbers, the cap of a shown line (on a character's start), and a
// regular expression that skips a line of invalid UTF-8.
TEST(SearchFiles, LinesAndCaps) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto found = [&](std::string_view pattern, const std::string& text) {
    test::write_file(dir.path() / "f", text);
    SearchOptions options;
    options.limit = 10;
    auto r = search_parallel(root, pattern, options, 1);
    EXPECT_TRUE(r) << pattern;
    return r ? r->matches : std::vector<SearchMatch>{};
  };
  auto got = found("x", "axbx\nno\nx");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, 1u);
  EXPECT_EQ(got[1].line, 3u);
  std::string long_line = "x" + std::string(600, 'a');
  long_line.replace(511, 2, "\xC3\xA9");
  got = found("x", long_line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text,
            long_line.substr(0, 511) + "… [a line of 601 bytes, cut around the match]");
  // A minified line: the part around the match, for a literal and an
  // expression alike, never the line's start that does not hold it.
  std::string minified;
  for (int i = 0; minified.size() < 300000; ++i) minified += fmt::format("var a{}=1;", i);
  minified.insert(200000, "theNeedle(");
  for (const char* pattern : {"theNeedle", "the[N]eedle\\("}) {
    got = found(pattern, "short\n" + minified + "\n");
    ASSERT_EQ(got.size(), 1u) << pattern;
    EXPECT_EQ(got[0].line, 2u);
    EXPECT_TRUE(got[0].text.starts_with("…" + minified.substr(200000 - 128, 20))) << got[0].text;
    EXPECT_NE(got[0].text.find("theNeedle("), std::string::npos) << got[0].text;
    EXPECT_TRUE(got[0].text.ends_with(
        fmt::format("… [a line of {} bytes, cut around the match]", minified.size())))
        << got[0].text;
    EXPECT_LT(got[0].text.size(), 600u);
  }
  got = found("a.c",
              "a\xFF"
              "c\nabc\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line, 2u);
}

// The literal matcher looks for one byte of the literal first: every
// occurrence memmem finds, in the same order, wherever the looked-for byte
// stands in the literal and wherever the literal stands in the text.
TEST(SearchFiles, LiteralFindsWhatMemmemFinds) {
  const std::vector<std::string> literals = {"const", "ChangeScan", "aa",  "aab",       "baa",
                                             "a_Z",   "zz",         "e e", "\xC3\xA9t", "x"};
  std::mt19937 random(12);
  for (const std::string& literal : literals) {
    auto m = Matcher::build(literal, false);
    ASSERT_TRUE(m);
    for (int round = 0; round < 200; ++round) {
      std::string text;
      size_t pieces = random() % 12;
      for (size_t k = 0; k < pieces; ++k) {
        switch (random() % 4) {
          case 0:
            text += literal;
            break;
          case 1:
            text += literal.substr(0, random() % literal.size());
            break;
          case 2:
            text += literal.substr(random() % literal.size());
            break;
          default:
            text += std::string(random() % 5, "aebZz \n"[random() % 7]);
            break;
        }
      }
      std::vector<size_t> want, got;
      for (const char *at = text.data(), *end = text.data() + text.size();;) {
        auto* p = static_cast<const char*>(
            ::memmem(at, static_cast<size_t>(end - at), literal.data(), literal.size()));
        if (!p) break;
        want.push_back(static_cast<size_t>(p - text.data()));
        at = p + literal.size();
      }
      for (size_t from = 0;;) {
        auto hit = m->next(text, from);
        if (!hit) break;
        got.push_back(hit->first);
        EXPECT_EQ(hit->second, hit->first + literal.size());
        from = hit->second;
      }
      EXPECT_EQ(got, want) << literal << " in " << testing::PrintToString(text);
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools

namespace vx::tools {
namespace VX_UNITY_ID {

// What grep and find answer the model: cut at the session's cap with the
// whole in a spill file that the mark names; braces expanded, or refused
// when they stand for too many globs; a binary file named alone said to be
// unsearched rather than empty.
TEST(GrepAnswers, CapBracesAndUnsearchedFiles) {
  test::TempHome home;
  test::TempDir dir;
  ToolContext ctx;
  ctx.root = dir.path().string();
  ctx.tool_output_bytes = 4096;
  for (int i = 0; i < 600; ++i)
    test::write_file(dir.path() / fmt::format("d{}/f{:03}.txt", i % 7, i), "a needle here\n");
  test::write_file(dir.path() / "notes.md", "needle in markdown\n");
  test::write_file(dir.path() / "blob.bin", std::string("needle\0\x01\x02", 9));

  auto grep = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","limit":100000})");
  EXPECT_FALSE(grep.is_error);
  EXPECT_LE(grep.text.size(), 4096u) << grep.text;
  const size_t at = grep.text.find("… output truncated: all ");
  ASSERT_NE(at, std::string::npos) << grep.text;
  const size_t path_at = grep.text.find(" of it is in ", at) + 13;
  const std::string spill = grep.text.substr(path_at, grep.text.find(" — ", path_at) - path_at);
  const std::string whole = test::read_file(spill);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 601) << spill;
  const auto shown = std::count(grep.text.begin(), grep.text.begin() + static_cast<long>(at), '\n');
  EXPECT_NE(grep.text.find(fmt::format("… {} of the 601 matching lines are shown", shown)),
            std::string::npos)
      << grep.text;
  EXPECT_TRUE(whole.starts_with(grep.text.substr(0, at)));

  auto find = dispatch_tool_call(ctx, "find", R"({"pattern":"**","limit":100000})");
  EXPECT_LE(find.text.size(), 4096u);
  EXPECT_NE(find.text.find("… output truncated: all "), std::string::npos) << find.text;

  ctx.tool_output_bytes = 32768;
  EXPECT_EQ(dispatch_tool_call(ctx, "find", R"({"pattern":"**/*.{bin,md}"})").text,
            "blob.bin\nnotes.md\n");
  EXPECT_EQ(dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","glob":"*.{md,rs}"})").text,
            "notes.md:1:needle in markdown\n");
  auto refused = dispatch_tool_call(
      ctx, "find", R"({"pattern":"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_NE(refused.text.find("stands for more than 256 globs"), std::string::npos) << refused.text;

  auto binary = dispatch_tool_call(ctx, "grep", R"({"pattern":"needle","path":"blob.bin"})");
  EXPECT_EQ(binary.text,
            "no matches; blob.bin is a binary file (a NUL byte in its first 8 KiB) and was not "
            "searched: search it with bash (grep -a, or strings piped to grep)");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
