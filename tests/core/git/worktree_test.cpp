// Worktrees through the real git: the list, names, the start point of a new
// branch and the reservation with its collisions and failures.
#include "core/git/worktree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

using test::run_command;

std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

void git_in(const fs::path& dir, const std::string& args) {
  run_command("git -C " + sh_quoted(dir.string()) +
              " -c user.name=t -c user.email=t@example.com " + args + " >/dev/null 2>&1");
}

bool have_git() { return run_command("command -v git >/dev/null 2>&1").status == 0; }

// A fetch that must never be asked for.
GitOutput no_fetch(const std::string&, std::chrono::milliseconds) {
  ADD_FAILURE() << "fetched without an origin";
  return {};
}

TEST(WorktreeSlug, Table) {
  struct Case {
    std::string text;
    std::optional<std::size_t> words;
    std::string slug;
  } cases[] = {
      {"Hello, World! Again", 3, "hello-world-again"},
      {"Hello, World! Again", 2, "hello-world"},
      {"?!…", std::nullopt, "wt"},
      {"  Login fix  ", std::nullopt, "login-fix"},
      {"Привет Мир", std::nullopt, "привет-мир"},
      {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddd", std::nullopt, "aaaaaaaaaa-bbbbbbbbbb-cccccccccc"},
  };
  for (const auto& c : cases) {
    const std::string slug = worktree_slug(c.text, c.words);
    EXPECT_EQ(slug, c.slug) << c.text;
    EXPECT_LE(slug.size(), 32u);
  }
}

TEST(ListWorktrees, ReadsRecordsAndBranches) {
  const GitRun run = [](const std::string&, std::string_view, const std::vector<std::string>&) {
    static constexpr char raw[] =
        "worktree /r\0HEAD abc\0branch refs/heads/main\0\0"
        "worktree /r/target/wt-x\0HEAD def\0detached\0\0"
        "worktree /o\0branch refs/tags/v1\0\0";
    return GitOutput{std::string(raw, sizeof(raw) - 1), "", true};
  };
  auto list = list_worktrees(run, "/r");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->records.size(), 3u);
  EXPECT_EQ(list->primary, "/r");
  EXPECT_EQ(list->records[0].branch, "main");
  EXPECT_EQ(list->records[1].path, "/r/target/wt-x");
  EXPECT_EQ(list->records[1].branch, "");
  EXPECT_EQ(list->records[2].branch, "");

  const GitRun refused = [](const std::string&, std::string_view, const std::vector<std::string>&) {
    return GitOutput{"", "\n  fatal: not a git repository\nmore", false};
  };
  EXPECT_EQ(list_worktrees(refused, "/r").error(), "git worktree list: fatal: not a git repository");
}

// Without origin the branch starts at the local HEAD and tracks nothing; the
// hint names the first one, a second reservation with the same hint gets a
// generated name; the exclude file gets "/target/" once.
TEST(ReserveWorktree, WithoutOriginFromTheLocalHead) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path repo = dir.path();
  git_in(repo, "init -q");
  git_in(repo, "commit -q --allow-empty -m init");
  test::write_file(repo / ".git" / "info" / "exclude", "# ours\n*.tmp");

  auto first = reserve_worktree(run_git_quiet, no_fetch, repo.string(), "Login fix");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, (repo / "target" / "wt-login-fix").string());
  EXPECT_EQ(first->branch, "pr/wt-login-fix");
  EXPECT_TRUE(first->from_head);
  EXPECT_FALSE(first->existing);
  EXPECT_TRUE(fs::exists(repo / "target" / "wt-login-fix" / ".git"));

  auto second = reserve_worktree(run_git_quiet, no_fetch, repo.string(), "Login fix");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->branch.starts_with("pr/wt-login-fix-")) << second->branch;
  EXPECT_EQ(second->branch.size(), std::string("pr/wt-login-fix-").size() + 16);
  EXPECT_EQ(test::read_file(repo / ".git" / "info" / "exclude"), "# ours\n*.tmp\n/target/\n");

  // Without a hint the name comes from the current branch.
  auto third = reserve_worktree(run_git_quiet, no_fetch, repo.string(), std::nullopt);
  ASSERT_TRUE(third) << third.error();
  const std::string branch = run_command("git -C " + sh_quoted(repo.string()) + " branch --show-current").out;
  EXPECT_TRUE(third->branch.starts_with("pr/wt-" + worktree_slug(branch, 3) + "-")) << third->branch;
}

// origin reachable without origin/HEAD: origin/master is the base, tracked.
TEST(ReserveWorktree, FromOriginsBranchWhenOriginAnswers) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path upstream = dir.path() / "up", repo = dir.path() / "repo";
  fs::create_directories(upstream);
  git_in(upstream, "init -q -b master");
  git_in(upstream, "commit -q --allow-empty -m up");
  run_command("git clone -q " + sh_quoted(upstream.string()) + " " + sh_quoted(repo.string()) +
              " >/dev/null 2>&1");
  git_in(repo, "remote set-head origin -d");
  const WorktreeBase base = choose_worktree_base(run_git_quiet, git_fetch_background, repo.string());
  EXPECT_EQ(base.base, "origin/master");
  EXPECT_EQ(base.tracking, "origin/master");
  EXPECT_FALSE(base.from_head);
  auto made = reserve_worktree(run_git_quiet, git_fetch_background, repo.string(), "t");
  ASSERT_TRUE(made) << made.error();
  const std::string upstream_of =
      run_command("git -C " + sh_quoted(made->path) + " rev-parse --abbrev-ref @{u}").out;
  EXPECT_EQ(upstream_of, "origin/master\n");
}

// A branch's name taken here, or on origin, or by branches under it, moves on to the
// next suffix; git's failure is its own sentence.
TEST(FreeBranchName, TheFirstNameNoBranchHoldsHereOrOnOrigin) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path upstream = dir.path() / "up", repo = dir.path() / "repo";
  fs::create_directories(upstream);
  git_in(upstream, "init -q -b main");
  git_in(upstream, "commit -q --allow-empty -m up");
  git_in(upstream, "branch pr/a-2");
  run_command("git clone -q " + sh_quoted(upstream.string()) + " " + sh_quoted(repo.string()) +
              " >/dev/null 2>&1");
  git_in(repo, "branch pr/a");
  git_in(repo, "branch pr/a-3/x");
  const struct {
    std::string name, free;
  } cases[] = {{"pr/free", "pr/free"}, {"pr/a", "pr/a-4"}, {"pr/a-2", "pr/a-2-2"}};
  for (const auto& c : cases) {
    auto got = free_branch_name(run_git_quiet, repo.string(), c.name);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.free) << c.name;
  }
  auto outside = free_branch_name(run_git_quiet, (dir.path() / "none").string(), "pr/a");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("git for-each-ref: ")) << outside.error();
}

// git refusing the worktree (no commit to start from) says so and leaves the
// reserved directory; a directory already at the hinted path is a collision.
TEST(ReserveWorktree, RefusalsAndCollisions) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path repo = dir.path();
  git_in(repo, "init -q");
  auto refused = reserve_worktree(run_git_quiet, no_fetch, repo.string(), "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("git worktree add -b pr/wt-x --no-track -- ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("; reserved directory left in place")) << refused.error();
  EXPECT_TRUE(fs::is_directory(repo / "target" / "wt-x"));

  git_in(repo, "commit -q --allow-empty -m init");
  auto next = reserve_worktree(run_git_quiet, no_fetch, repo.string(), "x");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->path, (repo / "target" / "wt-x").string());
  EXPECT_TRUE(next->branch.starts_with("pr/wt-x-")) << next->branch;
}

// git is never taken from an empty or relative PATH entry, which would be
// the current directory: a checkout's own "git" does not run.
TEST(GitRunner, EmptyPathEntriesAreNotTheCurrentDirectory) {
  test::TempDir dir;
  const fs::path fake = dir.path() / "git";
  test::write_file(fake, "#!/bin/sh\ntouch ran\n");
  fs::permissions(fake, fs::perms::owner_all);
  const char* saved = std::getenv("PATH");
  const std::string old = saved ? saved : "";
  ::setenv("PATH", ":.", 1);
  GitOutput o = run_git_quiet(dir.path().string(), "git", {"status"});
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "git did not start: No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// A primary checkout on main with linked worktrees under target/: a merged
// and clean one, a merged one with an untracked file, a detached one, one
// with a commit main lacks, and the session's own.
fs::path sweep_fixture(const fs::path& root) {
  const fs::path repo = root / "repo";
  EXPECT_EQ(
      run_command("set -e; git init -q -b main '" + repo.string() + "'; cd '" + repo.string() +
                  "'; git config user.name t; git config user.email t@t; echo target/ >> "
                  ".git/info/exclude; git commit -q --allow-empty -m one;"
                  " for w in a b d e; do git worktree add -q -b $w target/wt-$w 2>/dev/null; done;"
                  " git worktree add -q --detach target/wt-c 2>/dev/null; echo u > target/wt-b/u;"
                  " git -C target/wt-d commit -q --allow-empty -m mine; echo ok")
          .out,
      "ok\n");
  return repo;
}

TEST(MergedWorktrees, ListsAndRemovesOnlyCleanMergedOthers) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path repo = sweep_fixture(dir.path());
  const std::string a = (repo / "target" / "wt-a").string();
  const std::string session = (repo / "target" / "wt-e").string();
  auto listed = merged_worktrees(run_git_quiet, session, session, false);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<SweepRow>{{false, "`" + a + "` on `a`"}}));
  auto removed = merged_worktrees(run_git_quiet, session, session, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::vector<SweepRow>{{false, "removed `" + a + "` and branch `a`"}}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(run_command("git -C '" + repo.string() + "' branch --list a").out, "");
  EXPECT_TRUE(fs::exists(repo / "target" / "wt-b" / "u"));

  git_in(repo, "switch -q --detach");
  auto detached = merged_worktrees(run_git_quiet, session, session, false);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "`" + repo.string() + "` holds no branch; nothing to compare with");
}

TEST(MoveSession, BackToThePrimaryCheckoutWithOrWithoutRemoval) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const fs::path repo = sweep_fixture(dir.path());
  auto wt = [&](const char* name) { return (repo / "target" / name).string(); };
  const std::string primary = repo.string();
  struct Case {
    std::string top;
    std::uint8_t mode;
    std::optional<std::string> sentence;  // none: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {primary, 2, std::nullopt, "this session is in the primary checkout already"},
      {primary, 0, std::nullopt, "this session is in the primary checkout already"},
      {wt("wt-e"), 0, "", ""},
      {wt("wt-b"), 2, std::nullopt,
       "1 uncommitted or untracked file(s) in `" + wt("wt-b") +
           "` would be lost: commit or stash them first; nothing was removed"},
      {wt("wt-c"), 2, "removed `" + wt("wt-c") + "`", ""},
      {wt("wt-d"), 2,
       "removed `" + wt("wt-d") + "`; branch `d` is kept: its commits are not in `main`", ""},
      {wt("wt-e"), 2, "removed `" + wt("wt-e") + "` and branch `e`", ""},
  };
  for (const Case& c : cases) {
    auto moved = move_session(run_git_quiet, no_fetch, c.top, c.mode);
    if (c.sentence) {
      ASSERT_TRUE(moved) << c.top << ": " << moved.error();
      EXPECT_EQ(moved->dir, primary);
      EXPECT_EQ(moved->sentence, *c.sentence);
    } else {
      ASSERT_FALSE(moved) << c.top;
      EXPECT_EQ(moved.error(), c.error);
    }
  }
  EXPECT_TRUE(fs::exists(wt("wt-b")));
  EXPECT_FALSE(fs::exists(wt("wt-c")));
  EXPECT_EQ(run_command("git -C '" + primary + "' branch --list d e").out, "  d\n");

  auto fresh = move_session(run_git_quiet, no_fetch, primary, 1);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->dir.starts_with(primary + "/target/wt-")) << fresh->dir;
  EXPECT_TRUE(fresh->sentence.starts_with("worktree `" + fresh->dir + "` on `pr/wt-"))
      << fresh->sentence;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
