// Where a working directory's git repository keeps its own files: the `.git`
// directory above it, or, for a linked worktree, the directory its `.git` file
// names. Only reads the file system; never runs git.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vx::core::git {

// The most a `.git` file, `commondir`, `HEAD` or a repository's `config` is read for: git
// writes them small, and one that is a pipe or huge must not hold the reader.
inline constexpr std::size_t kGitPointerFileBytes = std::size_t{1} << 20;

// The strict reader: paths are made canonical, and a `.git` file or a
// `commondir` that does not name a directory is an error sentence; none only
// outside a checkout.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> resolve_git_dir(
    const std::string& dir);

// The three directories of a checkout: its top (the directory holding the
// `.git` entry), its own git directory and the one all its worktrees share.
struct GitDirs {
  std::string top;
  std::string git_dir;
  std::string common_dir;
  friend bool operator==(const GitDirs&, const GitDirs&) = default;
};

// The lenient reader for watchers and prompts: paths are not made canonical
// and any failure reads as "no repository".
[[nodiscard]] std::optional<GitDirs> git_common_dir(const std::string& dir);

// The immediate subdirectories of `dir` in listing order, links left out;
// an unreadable directory has none.
[[nodiscard]] std::vector<std::string> subdirectories(const std::string& dir);

// `dir` followed by its immediate subdirectories: what a watcher of a
// reference tree must watch to see a branch written one level down.
[[nodiscard]] std::vector<std::string> ref_watch_dirs(const std::string& dir);

}  // namespace vx::core::git
