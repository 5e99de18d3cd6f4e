// The git part of the interactive session's start-up upkeep: the git window's
// worker "vexmoor-git" for the session's checkout, and a watch on the
// repository's HEAD, index and references that asks it for a fresh status
// when git (the person's, the model's or a tool's) changed them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/git/git_dir.h"
#include "core/git/panel.h"
#include "platform/thread.h"
#include "tui/turn_sink.h"

namespace vx::tui {

// Starts the worker and the watch when `dir` lies in a repository, else
// tells the interface `NoRepository`. The destructor closes the request
// channel and joins both threads.
class GitWatch {
 public:
  GitWatch(std::shared_ptr<UiEvents> ui, std::shared_ptr<core::git::GitPanelRequests> requests,
           const std::filesystem::path& dir);
  ~GitWatch();
  GitWatch(const GitWatch&) = delete;
  GitWatch& operator=(const GitWatch&) = delete;
  // Whether the worker runs: the session is in a repository.
  [[nodiscard]] bool running() const;

 private:
  void watch(core::git::GitDirs dirs);
  std::shared_ptr<core::git::GitPanelRequests> requests_;
  std::atomic<bool> stopping_{false};
  platform::Thread worker_;
  platform::Thread watcher_;
};

}  // namespace vx::tui
