// Where a working directory's git repository keeps its own files: the `.git`
// directory above it, or, for a linked worktree, the directory its `.git` file
// names. Only reads the file system; never runs git.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace vx::core::git {

// None outside a checkout; the error is a sentence for a `.git` file that does
// not point at a directory.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> resolve_git_dir(
    const std::string& dir);

}  // namespace vx::core::git
