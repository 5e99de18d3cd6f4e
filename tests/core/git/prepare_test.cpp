// What a commit or a pull request is drafted from, against real git: which
// files each commit scope takes, the model's input and its bounds, and the
// sentences of a pull request that cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/git/prepare.h"
#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

bool have_git() {
  return test::run_command("command -v git >/dev/null").status == 0;
}

// "repo" on main, pushed to a bare origin, then the script run in it.
std::string repo_with(const fs::path& root, const std::string& script) {
  const auto made = test::run_command(
      "set -e; cd '" + root.string() +
      "'; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
      "GIT_COMMITTER_EMAIL=t@t;"
      " git init -q --bare -b main origin.git; git init -q -b main repo; cd repo;"
      " for f in both mine other stagedonly; do echo 1 > $f.txt; done; git add .; git commit -qm "
      "one;"
      " git remote add origin ../origin.git; git push -q -u origin main 2>/dev/null; " +
      script + "; echo ok");
  EXPECT_EQ(made.out, "ok\n");
  return (root / "repo").string();
}

TEST(GitPrepare, EachCommitScopeTakesItsFiles) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo =
      repo_with(dir.path(),
                "echo 2 > both.txt; git add both.txt; echo 3 > both.txt; echo 2 > mine.txt; echo 2 "
                "> other.txt;"
                " echo 2 > stagedonly.txt; git add stagedonly.txt; echo n > new.txt; mkdir tools;"
                " echo a > tools/a.txt; echo b > tools/b.txt");
  const Paths session = {"mine.txt", repo + "/tools/a.txt", "../outside.txt", "."};
  struct Case {
    CommitScope scope;
    Paths add, staged, left;
  };
  const std::vector<Case> cases = {
      {CommitScope::Session,
       {"mine.txt", "tools/a.txt"},
       {"both.txt", "stagedonly.txt"},
       {"both.txt", "other.txt", "new.txt", "tools/"}},
      {CommitScope::All,
       {"both.txt", "mine.txt", "other.txt", "new.txt", "tools/"},
       {"stagedonly.txt"},
       {}},
      {CommitScope::Staged,
       {},
       {"both.txt", "stagedonly.txt"},
       {"both.txt", "mine.txt", "other.txt", "new.txt", "tools/"}},
  };
  for (const Case& c : cases) {
    auto got = prepare_change(run_git_quiet, repo, repo, CommitRequest{session, c.scope});
    ASSERT_TRUE(got) << got.error();
    const auto& d = std::get<CommitDraft>(*got);
    EXPECT_EQ(d.add, c.add) << int(c.scope);
    EXPECT_EQ(d.staged, c.staged) << int(c.scope);
    EXPECT_EQ(d.left, c.left) << int(c.scope);
  }
  auto session_draft =
      prepare_change(run_git_quiet, repo, repo, CommitRequest{session, CommitScope::Session});
  const std::string& text = std::get<CommitDraft>(*session_draft).text;
  EXPECT_TRUE(text.starts_with(
      "<files>\nM mine.txt\nA tools/a.txt\nM both.txt\nM stagedonly.txt\n</files>\n"
      "<recent_subjects>\none\n\n</recent_subjects>\n<diff>\n"))
      << text;
  EXPECT_NE(text.find("--- a/mine.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("--- a/stagedonly.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("+++ b/tools/a.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("other.txt"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("</diff>\n"));

  // A conflict anywhere stops any commit.
  ASSERT_EQ(test::run_command(
                "cd '" + repo +
                "' && git -c user.name=t -c user.email=t@t stash -q -u && git switch -q -c side &&"
                " echo s > other.txt && git -c user.name=t -c user.email=t@t commit -qam s &&"
                " git switch -q main && echo m > other.txt &&"
                " git -c user.name=t -c user.email=t@t commit -qam m;"
                " git -c user.name=t -c user.email=t@t merge -q side >/dev/null 2>&1; echo ok")
                .out,
            "ok\n");
  auto conflict = prepare_change(run_git_quiet, repo, repo, CommitRequest{{}, CommitScope::Staged});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "other.txt is in a merge's conflict: resolve it before a commit");
}

TEST(GitPrepare, PullRequestDraftAndItsRefusals) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = repo_with(
      dir.path(),
      "git switch -q -c topic; python3 -c \"print(('x' * 99 + chr(10)) * 2000, end='')\" > big.txt;"
      " git add big.txt; git commit -qm 'add big'; echo 2 > mine.txt;"
      " git commit -qam 'two'");
  auto got = prepare_change(run_git_quiet, repo, repo, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  const auto& d = std::get<PullRequestDraft>(*got);
  EXPECT_EQ(d.remote, "origin");
  EXPECT_EQ(d.branch, "topic");
  EXPECT_EQ(d.default_branch, "main");
  EXPECT_EQ(d.commits, 2u);
  EXPECT_EQ(d.push, (std::optional<PushTarget>(PushTarget{"origin", "topic", 0, true})));
  EXPECT_TRUE(
      d.text.starts_with("<commits>\n- two\n\n\n- add big\n\n\n</commits>\n<diff>\n big.txt"))
      << d.text.substr(0, 200);
  // The summary comes first and stays whole; the 200 KiB diff is cut at a line's end.
  EXPECT_NE(d.text.find("2 files changed"), std::string::npos);
  const auto cut = d.text.find(" more bytes of the diff cut\n</diff>\n");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(d.text[d.text.rfind("\n…", cut) - 1], 'x');
  EXPECT_LE(d.text.size(), 50u * 1024 + 200);

  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> refusals = {
      {"git switch -q main",
       "main is the default branch itself: a pull request is made from another branch"},
      {"git switch -q --detach main", "HEAD is detached: a pull request is made from a branch"},
      {"git switch -q -c empty main",
       "empty has no commits over origin/main: nothing for a pull request"},
      {"git switch -q topic; git update-ref -d refs/remotes/origin/main",
       "the default branch of origin is not known here: `git remote set-head origin --auto` tells "
       "it"},
  };
  for (const Case& c : refusals) {
    ASSERT_EQ(test::run_command("cd '" + repo + "' && " + c.script + " && echo ok").out, "ok\n");
    auto refused = prepare_change(run_git_quiet, repo, repo, std::nullopt);
    ASSERT_FALSE(refused) << c.script;
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
