// What `vexmoor cleanup` may offer in a repository: merged branches, stale
// worktrees, orphaned worktree directories, old build caches and remote-tracking
// branches gone from origin, found without removing anything.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::cli::cleanup {

enum class CleanupKind : std::uint8_t {
  Branch = 0,
  Worktree = 1,
  OrphanedDirectory = 2,
  BuildCache = 3,
  RemoteBranch = 4,
};

// "branch", "worktree", "orphaned directory", "build cache", "remote-tracking branch".
[[nodiscard]] std::string_view cleanup_label(CleanupKind kind);
// The width lists pad labels to: that of the longest label.
inline constexpr std::size_t kCleanupLabelWidth = 22;

struct CleanupCandidate {
  std::string name;        // branch, worktree path, path under the primary checkout, or origin/NAME
  std::uint64_t size = 0;  // bytes freed; 0 shows no size
  CleanupKind kind = CleanupKind::Branch;
  friend bool operator==(const CleanupCandidate&, const CleanupCandidate&) = default;
};

struct CleanupRepo {
  std::string top;
  std::filesystem::path build_dir;  // common git directory / ".." / "target", unresolved
  std::optional<std::string> base;
  std::optional<std::string> base_ref;
  std::optional<std::string> current;
  std::uint64_t days = 14;
  std::vector<CleanupCandidate> removed;
  std::vector<std::string> problems;

  // The directory that holds the build directory.
  [[nodiscard]] std::filesystem::path primary() const { return build_dir.parent_path(); }
};

struct CleanupWorktree {
  std::string path;
  std::string head;
  std::optional<std::string> branch;
  bool detached = false;
  bool prunable = false;
  bool at_top = false;
  bool dirty = false;
};

// git -C DIR ARGS: standard output with its final line ends removed; none when
// git cannot start, fails, or prints something that is not UTF-8. Git comes
// from PATH's absolute entries only, with the repository's fsmonitor, hooks and
// diff drivers off and provider credentials removed: the gathering reads what
// could be a stranger's checkout.
[[nodiscard]] std::optional<std::string> git_in_dir(const std::string& dir,
                                                    const std::vector<std::string>& args);

// While one lives, Ctrl+C (SIGINT) ends the git that git_in_dir runs, and every later
// one at its start, instead of ending the process and leaving that git behind: git runs in
// a process group of its own, which the terminal's Ctrl+C does not reach. `interrupted`
// tells whether it came. Not nested; the previous disposition returns at the end.
// Whether a git of this run overran its bound and was ended: what it would have told is
// missing, so the run cannot call the checkout clean.
[[nodiscard]] bool cleanup_git_ran_out();

class CleanupInterruptScope {
 public:
  CleanupInterruptScope();
  ~CleanupInterruptScope();
  CleanupInterruptScope(const CleanupInterruptScope&) = delete;
  CleanupInterruptScope& operator=(const CleanupInterruptScope&) = delete;
  [[nodiscard]] static bool interrupted();

 private:
  struct sigaction previous_ {};
};

[[nodiscard]] std::expected<CleanupRepo, std::string> find_cleanup_repo(const std::string& cwd,
                                                                        std::uint64_t days);
[[nodiscard]] std::vector<CleanupCandidate> gather_cleanup_candidates(const CleanupRepo& repo);
// `now` is the wall clock the ages of build caches are measured from.
[[nodiscard]] std::vector<CleanupCandidate> gather_cleanup_candidates(
    const CleanupRepo& repo, std::chrono::system_clock::time_point now);
[[nodiscard]] std::vector<CleanupWorktree> list_cleanup_worktrees(const std::string& dir);

[[nodiscard]] std::uint64_t tree_size(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> newest_mtime(
    const std::filesystem::path& path);
[[nodiscard]] std::vector<std::filesystem::path> sorted_children(const std::filesystem::path& dir);
[[nodiscard]] std::filesystem::path canonical_or_same(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::string> parse_prune_output(std::string_view text);
// "512 B", "1.5 KiB", "1.0 MiB", … up to PiB.
[[nodiscard]] std::string cleanup_size_text(std::uint64_t bytes);

}  // namespace vx::cli::cleanup
