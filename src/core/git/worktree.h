// Worktrees of a repository: the list git keeps, the start point of a new
// branch, names, and reserving a fresh worktree with a branch of its own
// under the primary checkout's "target" directory, so that several sessions
// work in one repository without touching each other's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git/runner.h"

namespace vx::core::git {

struct WorktreeRecord {
  std::string path;    // as git prints it
  std::string branch;  // without "refs/heads/"; empty when detached, bare or elsewhere
};

struct WorktreeList {
  std::vector<WorktreeRecord> records;  // in git's order; the first is the primary checkout
  std::optional<std::string> primary;
};

// Where a new branch starts: a remote-tracking branch, or the local HEAD.
struct WorktreeBase {
  std::string base;
  std::optional<std::string> tracking;  // none when base is "HEAD"
  bool from_head = false;
};

struct OpenedWorktree {
  std::string path;
  std::string branch;
  bool existing = false;  // false: created now
  bool from_head = false;
};

[[nodiscard]] std::expected<WorktreeList, std::string> list_worktrees(const GitRun& run,
                                                                      const std::string& dir);

// origin's default branch when origin can be fetched, else the local HEAD.
[[nodiscard]] WorktreeBase choose_worktree_base(const GitRun& run, const GitFetch& fetch,
                                                const std::string& dir);

// Letters and digits lower-cased, other runs made one "-", at most 32 bytes;
// `words` ends it at that many white-space characters. "wt" when empty.
[[nodiscard]] std::string worktree_slug(std::string_view text,
                                        std::optional<std::size_t> words = std::nullopt);

// A fresh worktree on a new branch "pr/wt-…" for the checkout at `dir`; the
// hint, when it has letters or digits, names it. Existing directories,
// worktrees and branches are never reused.
[[nodiscard]] std::expected<OpenedWorktree, std::string> reserve_worktree(
    const GitRun& run, const GitFetch& fetch, const std::string& dir,
    const std::optional<std::string>& hint);

// A task's worktree directory and branch ("wt-STEM", "pr/STEM"): the same
// task text always gives the same names.
[[nodiscard]] std::pair<std::string, std::string> task_worktree_names(std::string_view task);

// `name` when no local branch and no branch of origin holds it, else the first
// such of name-2 … name-99: a new branch made from it meets none already there.
// An error sentence when git cannot tell or every one is taken.
[[nodiscard]] std::expected<std::string, std::string> free_branch_name(const GitRun& run,
                                                                       const std::string& dir,
                                                                       const std::string& name);

// The worktree for a task under the primary checkout's "target": found again
// when it is there on its branch, else added on the task's branch. Anything
// else at that path, or the branch checked out elsewhere, is refused and left
// as it is.
[[nodiscard]] std::expected<OpenedWorktree, std::string> open_task_worktree(const GitRun& run,
                                                                            const GitFetch& fetch,
                                                                            const std::string& top,
                                                                            std::string_view task);

// One worktree of a sweep: what was found or done with it.
struct SweepRow {
  bool failed = false;
  std::string text;
  friend bool operator==(const SweepRow&, const SweepRow&) = default;
};

// The linked worktrees whose branch is merged into the primary checkout's
// branch, that are clean and are not the session's directory `cwd`: listed,
// or with `remove` removed together with their branch ("-d", the safe
// delete). One failure does not stop the others.
[[nodiscard]] std::expected<std::vector<SweepRow>, std::string> merged_worktrees(
    const GitRun& run, const std::string& top, const std::string& cwd, bool remove);

// Where the session goes and what to say of it (may be empty).
struct SessionMove {
  std::string dir;
  std::string sentence;
};

// Mode 1: into a fresh worktree. 0: back to the primary checkout. Any
// other: back, with this worktree removed when nothing would be lost (its
// branch deleted when its commits are in the primary branch).
[[nodiscard]] std::expected<SessionMove, std::string> move_session(const GitRun& run,
                                                                   const GitFetch& fetch,
                                                                   const std::string& top,
                                                                   std::uint8_t mode);

}  // namespace vx::core::git
