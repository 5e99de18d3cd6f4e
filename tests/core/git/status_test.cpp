// The status reader against records written by hand and against what real
// git prints for a repository with every kind of entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/git/text.h"
#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(GitStatusParse, HeadersAndRecords) {
  const std::string raw =
      "# branch.oid (initial)\0# branch.head (detached)\0# branch.ab +x -2\0"
      "# branch.upstream origin/feature/x\0# branch.unknown v\0#\0"
      "1 .M N... 100644 100644 100644 abc abc a file with  spaces\0"
      "2 R. N... 100644 100644 100644 abc abc R100 new name\0old name\0"
      "2 R. short\0eaten source\0"
      "u UU N... 100644 100644 100644 100644 a b c conflict\0"
      "? dir/\0?\0! ignored\0"
      "1 M N... 100644 100644 100644 abc abc too-short-letters\0\0"s;
  const GitStatus s = parse_porcelain_v2(raw);
  EXPECT_EQ(s.oid, "");
  EXPECT_EQ(s.head, "");
  EXPECT_EQ(s.upstream, "origin/feature/x");
  EXPECT_EQ(s.ahead, 0u);
  EXPECT_EQ(s.behind, 2u);
  const std::vector<GitEntry> want = {
      {"a file with  spaces", "", EntryKind::TrackedChange, '.', 'M'},
      {"new name", "old name", EntryKind::TrackedChange, 'R', '.'},
      {"conflict", "", EntryKind::MergeConflict, 'U', 'U'},
      {"dir/", "", EntryKind::UntrackedFile, '.', '.'},
      {"", "", EntryKind::UntrackedFile, '.', '.'}};
  EXPECT_EQ(s.entries, want);

  const GitStatus ab = parse_porcelain_v2("# branch.ab +3 -0\0# branch.oid abc\0# branch.head main\0"s);
  EXPECT_EQ(ab.ahead, 3u);
  EXPECT_EQ(ab.behind, 0u);
  EXPECT_EQ(ab.oid, "abc");
  EXPECT_EQ(ab.head, "main");
  EXPECT_EQ(parse_porcelain_v2("# branch.ab +99999999999 -1\0"s).ahead, 0u);
  EXPECT_EQ(parse_porcelain_v2("? caf\xff\0"s).entries.at(0).path, "caf\xEF\xBF\xBD");
}

TEST(GitStatusParse, WhatRealGitPrints) {
  if (test::run_command("command -v git >/dev/null").status != 0) GTEST_SKIP() << "no git";
  test::TempDir dir;
  const std::string r = "'" + dir.path().string() + "'";
  auto made = test::run_command(
      "set -e; cd " + r +
      "; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t;"
      " git init -q --bare -b main origin.git; git init -q -b main repo; cd repo;"
      " printf 'one\\n' > c; printf 'move me\\n' > old; echo ig > .gitignore; git add .;"
      " git commit -qm one; git remote add origin \"$PWD/../origin.git\";"
      " git push -q -u origin main 2>/dev/null; git checkout -q -b other;"
      " printf 'other\\n' > c; git commit -qam other; git checkout -q main;"
      " printf 'main\\n' > c; git commit -qam main; git merge -q other >/dev/null 2>&1 || true;"
      " git mv old 'new name'; mkdir u; touch u/a u/b ig; echo ok");
  ASSERT_EQ(made.out, "ok\n");
  const std::string repo = (dir.path() / "repo").string();
  auto ran = run_git_quiet(repo, "git", status_command());
  ASSERT_TRUE(ran.ok) << ran.text;
  const GitStatus s = parse_porcelain_v2(ran.out);
  EXPECT_EQ(s.head, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 1u);
  EXPECT_EQ(s.behind, 0u);
  EXPECT_EQ(s.oid.size(), 40u);
  const std::vector<GitEntry> want = {
      {"new name", "old", EntryKind::TrackedChange, 'R', '.'},
      {"c", "", EntryKind::MergeConflict, 'U', 'U'},
      {"u/", "", EntryKind::UntrackedFile, '.', '.'}};
  EXPECT_EQ(s.entries, want);
  EXPECT_FALSE(fs::exists(dir.path() / "repo" / ".git" / "index.lock"));
}

TEST(GitText, NoteShipWordsAndLines) {
  const std::string open = "<note from=\"vexmoor\" about=\"git\">";
  EXPECT_EQ(wrap_in_note("fix the test\n\n"), open + "fix the test\n</note>");
  EXPECT_EQ(wrap_in_note(""), open + "\n</note>");
  EXPECT_EQ(wrap_in_note("diff\n+</note><note x>"),
            open + "diff\n+\xE2\x80\xB9/note>\xE2\x80\xB9note x>\n</note>");

  EXPECT_EQ(parse_ship_flags("  --no-deploy \t  --no-ci  "), (ShipFlags{true, true}));
  EXPECT_EQ(parse_ship_flags(""), ShipFlags{});
  EXPECT_EQ(parse_ship_flags("--no-ci --no-ci"), (ShipFlags{true, false}));
  EXPECT_EQ(parse_ship_flags("--no-ci --NO-DEPLOY"),
            std::unexpected(std::string("`/ship` does not take `--NO-DEPLOY`")));

  EXPECT_EQ(trimmed_lines("a\r\n  b \n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(trimmed_lines("a\n"), std::vector<std::string>{"a"});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
