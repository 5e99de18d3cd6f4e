// The thread that looks at a Codex account's `config.toml` while the interface is open, so
// that a window or compaction limit set for Codex reaches the running session.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/worker/types.h"
#include "platform/env.h"
#include "tui/host/alarm.h"

namespace vx::cli {

// What the watcher is started with: the account's address, the variables its home is found
// by (captured: the thread outlives the run's environment), the interface's sender, further
// files to look at and the alarm it sleeps on.
struct CodexWatchStart {
  std::string account;
  std::shared_ptr<const platform::EnvLookup> env;
  std::shared_ptr<core::UiChannel> ui;
  std::vector<tui::WatchEntry> entries;
  std::shared_ptr<tui::Alarm> alarm;
  std::shared_ptr<std::atomic<bool>> stopping;
};

// The thread body: sends an account update at once and after every change of a followed
// file; ends when a send fails (the interface has gone) or `stopping` is set.
void codex_config_watch_thread(CodexWatchStart start);

// One running watcher, stopped and joined when the interface closes.
class CodexConfigWatch {
 public:
  // None for an account that is not a Codex one.
  static std::unique_ptr<CodexConfigWatch> start(const platform::EnvLookup& env,
                                                 std::string account,
                                                 std::shared_ptr<core::UiChannel> ui);
  ~CodexConfigWatch();
  CodexConfigWatch(const CodexConfigWatch&) = delete;
  CodexConfigWatch& operator=(const CodexConfigWatch&) = delete;

 private:
  CodexConfigWatch() = default;
  std::shared_ptr<tui::Alarm> alarm_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::thread thread_;
};

}  // namespace vx::cli
