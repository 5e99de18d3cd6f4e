#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "cli/cleanup/candidates.h"
#include "cli/cleanup/command.h"
#include "cleanup_fixture.h"
#include "support/temp_home.h"

namespace vx::cli::cleanup {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test_cleanup::git_out;
using test_cleanup::make_cleanup_fixture;

test::CommandResult cleanup_in(const fs::path& dir, const std::string& args) {
  return test::run_command("cd '" + dir.string() + "' && '" + test::program_path() + "' cleanup " +
                           args + " </dev/null 2>&1");
}

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1000000000);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(CleanupText, SizesAndPruneLines) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},          {512, "512 B"},          {1023, "1023 B"},
      {1024, "1.0 KiB"},   {1280, "1.2 KiB"},       {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"}, {1048576, "1.0 MiB"}, {5ull << 50, "5.0 PiB"},
      {1ull << 62, "4096.0 PiB"}};
  for (auto [n, text] : sizes) EXPECT_EQ(cleanup_size_text(n), text) << n;

  EXPECT_EQ(parse_prune_output("Pruning origin\nURL: ../origin.git\n"
                               " * [would prune] origin/gone\r\n"
                               "  * [pruned] origin/old  \n* [other] x\n"),
            (std::vector<std::string>{"origin/gone", "origin/old"}));
}

TEST(CleanupCandidates, EveryKindInItsOrder) {
  test::TempHome home;
  const fs::path repo = make_cleanup_fixture(home.root());
  ASSERT_FALSE(repo.empty());
  auto found = find_cleanup_repo((repo / "target" / "wt-b").string(), 14);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->base, "main");
  EXPECT_EQ(found->base_ref, "refs/heads/main");
  EXPECT_EQ(found->current, "pr/wt-b");
  EXPECT_EQ(found->build_dir, repo / ".git" / ".." / "target");

  // From the dirty worktree: it is at the top, never offered, and its branch is busy.
  auto got = gather_cleanup_candidates(*found);
  const std::vector<CleanupCandidate> want = {
      {(repo / "target" / "wt-a").string(), tree_size(repo / "target" / "wt-a"),
       CleanupKind::Worktree},
      {"done1", 0, CleanupKind::Branch},
      {"pr/wt-a", 0, CleanupKind::Branch},
      {"target/wt-old", 1536, CleanupKind::OrphanedDirectory},
      {"target/debug/incremental/app-1", 2, CleanupKind::BuildCache},
      {"origin/gone", 0, CleanupKind::RemoteBranch}};
  EXPECT_EQ(got, want);
  EXPECT_GT(want[0].size, 0u);

  // Cache ages against a fixed clock: 14 days is old enough, a minute less
  // is not, and a time in the future never is.
  const auto now = std::chrono::system_clock::now();
  const fs::path cache = repo / "target" / "debug" / "incremental";
  auto touch = [&](const std::string& name, std::chrono::system_clock::time_point when) {
    test::write_file(cache / name / "f", "x");
    set_mtime(cache / name / "f", when);
    set_mtime(cache / name, when);
  };
  touch("app-1", now - std::chrono::hours(24 * 14));
  touch("app-2", now - std::chrono::hours(24 * 14) + std::chrono::minutes(1));
  touch("app-3", now + std::chrono::hours(1));
  std::vector<std::string> caches;
  for (auto& c : gather_cleanup_candidates(*found, now))
    if (c.kind == CleanupKind::BuildCache) caches.push_back(c.name);
  EXPECT_EQ(caches, std::vector<std::string>{"target/debug/incremental/app-1"});
}

TEST(CleanupCommand, WithoutTerminalEveryCandidateIsRemoved) {
  test::TempHome home;
  const fs::path repo = make_cleanup_fixture(home.root());
  ASSERT_FALSE(repo.empty());
  const std::string wt_a = (repo / "target" / "wt-a").string();
  const std::uint64_t wt_a_size = tree_size(wt_a);

  auto ran = cleanup_in(repo, "--days 0");
  EXPECT_EQ(ran.status, 0) << ran.out;
  // The worktree goes before the branch it held, which is then deleted in the same run.
  EXPECT_EQ(ran.out, "removed worktree " + wt_a + " (" + cleanup_size_text(wt_a_size) +
                         ")\n"
                         "removed branch done1\n"
                         "removed branch pr/wt-a\n"
                         "removed orphaned directory target/wt-old (1.5 KiB)\n"
                         "removed build cache target/debug/incremental/app-1 (2 B)\n"
                         "removed remote-tracking branch origin/gone\n"
                         "6 removed, " +
                         cleanup_size_text(wt_a_size + 1536 + 2) + " freed\n");
  EXPECT_EQ(git_out(repo, "branch -a --format='%(refname:short)'"), "main\npr/wt-b\norigin/main\n");
  EXPECT_FALSE(fs::exists(wt_a));
  EXPECT_FALSE(fs::exists(repo / "target" / "wt-old"));
  EXPECT_FALSE(fs::exists(repo / "target" / "debug" / "incremental" / "app-1"));
  // The dirty worktree was never offered: its work stays.
  EXPECT_TRUE(fs::exists(repo / "target" / "wt-b" / "dirt"));

  auto again = cleanup_in(repo, "--days=0");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "nothing to clean\n");
}

TEST(CleanupWords, DaysAndRefusals) {
  using Words = std::vector<std::string>;
  const std::pair<Words, std::uint64_t> accepted[] = {
      {{}, 14}, {{"--days", " 7 "}, 7}, {{"--days=+3"}, 3}, {{"--days", "5", "--days", "9"}, 9},
      {{"--days=18446744073709551615"}, UINT64_MAX}};
  for (auto& [words, days] : accepted) EXPECT_EQ(parse_cleanup_words(words), days);
  const std::pair<Words, const char*> refused[] = {
      {{"--days"}, "--days needs a number"},
      {{"--days=", "7"}, "--days expects a whole number, and what came was \"\""},
      {{"--days=-1"}, "--days expects a whole number, and what came was \"-1\""},
      {{"--days=+"}, "--days expects a whole number, and what came was \"+\""},
      {{"--days", "18446744073709551616"},
       "--days expects a whole number, and what came was \"18446744073709551616\""},
      {{"--dry-run"}, "unknown argument `--dry-run`"},
      {{"--daysx=1"}, "unknown argument `--daysx=1`"},
  };
  for (auto& [words, sentence] : refused)
    EXPECT_EQ(parse_cleanup_words(words), std::unexpected(std::string(sentence))) << sentence;
}

TEST(CleanupCommand, RefusalsThroughTheProgram) {
  test::TempHome home;
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  auto words = cleanup_in(outside, "--days");
  EXPECT_EQ(words.status, 2);
  EXPECT_EQ(words.out,
            "--days needs a number\n"
            "usage: vexmoor cleanup [--days N]\n"
            "merged branches, stale worktrees, orphaned target/ directories and build\n"
            "caches older than N days (14 by default; 0 — all of them): chosen from a\n"
            "  list on a terminal, all removed without one\n");

  auto none = cleanup_in(outside, "");
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "cleanup: " + outside.string() + " is not inside a git repository\n");

  auto deleted = test::run_command("mkdir -p '" + outside.string() + "/d' && cd '" +
                                   outside.string() + "/d' && rmdir ../d && '" +
                                   test::program_path() + "' cleanup 2>&1");
  EXPECT_EQ(deleted.status, 3);
  EXPECT_EQ(deleted.out, "cleanup: the current directory is unreadable\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli::cleanup
