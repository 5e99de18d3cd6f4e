// A repository with something of every kind `vexmoor cleanup` offers, made by
// real git: a merged branch, a clean worktree on a merged branch, a dirty one,
// an orphaned worktree directory of 1536 bytes, an old build cache and a
// remote-tracking branch whose branch origin has deleted.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace vx::cli::test_cleanup {

inline const std::string kGitIdentity =
    "export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
    "GIT_COMMITTER_EMAIL=t@t GIT_CONFIG_NOSYSTEM=1; ";

// Makes `root`/origin.git and the checkout `root`/repo; answers the checkout.
inline std::filesystem::path make_cleanup_fixture(const std::filesystem::path& root) {
  const std::string r = root.string();
  auto made = test::run_command(
      "set -e; " + kGitIdentity + "cd '" + r +
      "'; git init -q --bare -b main origin.git; git init -q -b main repo; cd repo; "
      "echo a > a; git add a; git commit -qm one; git remote add origin \"$PWD/../origin.git\"; "
      "git push -q -u origin main 2>/dev/null; git branch done1; "
      "git push -q origin main:gone 2>/dev/null; git fetch -q origin; "
      "git -C ../origin.git branch -q -D gone; "
      "git worktree add -q -b pr/wt-a target/wt-a main 2>/dev/null; "
      "git worktree add -q -b pr/wt-b target/wt-b main 2>/dev/null; "
      "echo dirt > target/wt-b/dirt; "
      "mkdir -p target/wt-old; head -c 1536 /dev/zero > target/wt-old/f; "
      "mkdir -p target/debug/incremental/app-1; echo x > target/debug/incremental/app-1/x; "
      "touch -d '30 days ago' target/debug/incremental/app-1/x target/debug/incremental/app-1; "
      "echo ok");
  if (made.out != "ok\n") return {};
  return root / "repo";
}

inline std::string git_out(const std::filesystem::path& dir, const std::string& args) {
  return test::run_command("git -C '" + dir.string() + "' " + args + " 2>&1").out;
}

}  // namespace vx::cli::test_cleanup
