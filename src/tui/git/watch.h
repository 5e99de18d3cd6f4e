// The git part of the interactive session's start-up upkeep: the git window's
// worker "vexmoor-git" for the session's checkout, the GitHub reader
// "vexmoor-gh" beside it unless `github` is off, and a watch on the
// repository's HEAD, index and references that asks it for a fresh status
// when git (the person's, the model's or a tool's) changed them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/git/git_dir.h"
#include "core/git/panel.h"
#include "core/settings/record.h"
#include "platform/cancel.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// Starts the worker, the GitHub reader and the watch when `dir` lies in a
// repository, else tells the interface `NoRepository`. `settings` (may be
// null) give `github` and `checks_poll`. The destructor closes the request
// channels and joins the threads; a gh run in progress is waited for.
class GitWatch {
 public:
  GitWatch(std::shared_ptr<UiEvents> ui, std::shared_ptr<core::git::GitPanelRequests> requests,
           const std::filesystem::path& dir, const core::Settings* settings);
  ~GitWatch();
  GitWatch(const GitWatch&) = delete;
  GitWatch& operator=(const GitWatch&) = delete;
  // Whether the worker runs: the session is in a repository.
  [[nodiscard]] bool running() const;
  // Whether the GitHub reader can run gh: GitHub is not off and gh was on PATH at start.
  [[nodiscard]] bool github() const { return github_; }

 private:
  void watch(core::git::GitDirs dirs);
  std::shared_ptr<core::git::GitPanelRequests> requests_;
  std::shared_ptr<core::git::GhRequests> gh_;  // none: GitHub is off
  bool github_ = false;
  std::atomic<bool> stopping_{false};
  // Set at the end: ends the git and gh children the threads still wait on.
  platform::CancelFlag stop_children_;
  // Written once at the end: the watch sleeps on its changes and this, never on a timer.
  platform::UniqueFd wake_;
  platform::Thread worker_;
  platform::Thread watcher_;
  platform::Thread reader_;
};

}  // namespace vx::tui
