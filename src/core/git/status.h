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

struct GitStatus {
  std::string head;      // empty when detached
  std::string oid;       // empty before the first commit
  std::string upstream;  // such as origin/main; empty when none
  std::vector<GitEntry> entries;
  std::string folder;  // filled by the poll
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

// The arguments of the status run, after "git".
[[nodiscard]] const std::vector<std::string>& status_command();

// Never fails: a record it cannot read is left out, and bytes that are not
// UTF-8 are replaced.
[[nodiscard]] GitStatus parse_porcelain_v2(std::string_view out);

}  // namespace vx::core::git
