// The two pieces of start-up work that touch git and the file system, each
// on a short-lived thread of its own that sends exactly one answer: the
// session's place in its checkout's occupancy registry, and a fresh worktree
// to move into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/git/worktree.h"
#include "platform/channel.h"
#include "platform/unique_fd.h"

namespace vx::tui {

// Stack of each start-up thread.
inline constexpr std::size_t kStartupThreadStack = 0x1E0000;

// The registry could not be read or written, or the directory not resolved.
struct OccupancyFailed {
  std::string error;
};
// The directory lies in no git checkout; nothing was registered.
struct OccupancyNotInCheckout {};
// The session holds a place in its checkout's registry for as long as `lock`
// stays open: dropping the answer gives the place back.
struct OccupancyRegistered {
  std::string work_tree;   // the directory that holds the `.git` entry
  std::string git_dir;     // the checkout's own git directory
  std::string common_dir;  // the repository's; equal to git_dir in a main checkout
  std::uint64_t others = 0;
  platform::UniqueFd lock;
};
using OccupancyAnswer = std::variant<OccupancyFailed, OccupancyNotInCheckout, OccupancyRegistered>;

using WorktreeAnswer = std::expected<core::git::OpenedWorktree, std::string>;

// The one-answer channels. The thread closes its channel once it has sent, so
// a channel closed and empty means the thread stopped without an answer; the
// receiver closes it when it gives up, and a later answer is then dropped.
using OccupancyChannel = platform::Channel<OccupancyAnswer>;
using WorktreeChannel = platform::Channel<WorktreeAnswer>;

// The thread bodies. `dir` none: this process's current directory.
void register_occupancy(std::shared_ptr<OccupancyChannel> answer, std::optional<std::string> dir);
void reserve_worktree_thread(std::shared_ptr<WorktreeChannel> answer, std::string dir,
                             std::optional<std::string> name);

// Starts a detached thread with the start-up stack and a name of at most 15
// bytes; the error is "failed to spawn thread: …".
[[nodiscard]] std::expected<void, std::string> spawn_startup_thread(const char* name,
                                                                    std::function<void()> body);

}  // namespace vx::tui
