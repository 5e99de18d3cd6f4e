// The checkout's state as `git status --porcelain=v2 --branch -z` prints it:
// branch, upstream, ahead and behind, and the changed paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::git {

enum class EntryKind : std::uint8_t { TrackedChange = 0, MergeConflict = 1, UntrackedFile = 2 };

struct GitEntry {
  std::string path;       // relative to the checkout's top, spaces kept
  std::string orig_path;  // a rename's or copy's source; empty otherwise
  EntryKind kind = EntryKind::TrackedChange;
  char x = '.';  // the index column
  char y = '.';  // the work-tree column
  friend bool operator==(const GitEntry&, const GitEntry&) = default;
};

// One file of the working tree that differs from HEAD: its lines added and
// removed, and each hunk of its diff (the "@@" line, then the diff lines).
struct ChangedFile {
  std::string path;  // relative to the checkout's top
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::vector<std::vector<std::string>> changes;
  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

struct GitStatus {
  std::string head;      // empty when detached
  std::string oid;       // empty before the first commit
  std::string upstream;  // such as origin/main; empty when none
  std::vector<GitEntry> entries;
  std::string folder;                // filled by the poll
  std::vector<ChangedFile> changed;  // filled by the poll; empty before the first commit
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  // Filled by the poll: the checkout is a linked worktree, and its commits
  // that the primary checkout's branch does not hold (0 when not known).
  bool linked = false;
  std::uint32_t unmerged = 0;
  // Filled by the poll: the names of the repository's remotes, and whether
  // they could be read (a status from elsewhere knows none).
  std::vector<std::string> remotes;
  bool remotes_read = false;
};

// The arguments of the status run, after "git".
[[nodiscard]] const std::vector<std::string>& status_command();

// The arguments of the two runs that read the working tree's changes against
// HEAD: the counts per file, then the diff itself, files in the same order.
[[nodiscard]] const std::vector<std::string>& numstat_command();
[[nodiscard]] const std::vector<std::string>& worktree_diff_command();

// Never fails: `numstat` is the first run's output, `diff` the second's (may
// be empty or cut short, which leaves the later files without changes). A
// binary file counts no lines.
[[nodiscard]] std::vector<ChangedFile> parse_worktree_changes(std::string_view numstat,
                                                              std::string_view diff);

// Never fails: a record it cannot read is left out, and bytes that are not
// UTF-8 are replaced.
[[nodiscard]] GitStatus parse_porcelain_v2(std::string_view out);

}  // namespace vx::core::git
