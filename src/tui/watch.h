// The start-up upkeep thread of the interactive session: it sleeps on the
// session's alarm between passes and looks at the files the interface
// follows (settings.toml, theme.toml), so that a theme written while the
// session runs reaches the screen. A fired alarm becomes a Tick event. It also
// asks the code index, now and then, to check the tree for outside changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tui/alarm.h"
#include "tui/app/event.h"
#include "tui/turn_sink.h"

namespace vx::tools {
class CodeIndexService;
}

namespace vx::tui {

// How often the upkeep thread asks the code index to look for changes made
// outside the session (an editor, a `git checkout`); the index scans at most
// this often on its own.
inline constexpr std::chrono::seconds kIndexCheckEvery{30};

// A file's stamp: modification time and length; none when it is missing.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
[[nodiscard]] std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The theme settings.toml and theme.toml in the directory choose now.
[[nodiscard]] ThemeChoice theme_choice_on_disk(const std::filesystem::path& config_dir);

// Owns the thread; the destructor wakes it and joins it.
class StartupWatch {
 public:
  StartupWatch(std::shared_ptr<UiEvents> ui, std::optional<std::filesystem::path> config_dir,
               std::shared_ptr<tools::CodeIndexService> code_index = nullptr,
               std::chrono::milliseconds index_every = kIndexCheckEvery);
  ~StartupWatch();
  StartupWatch(const StartupWatch&) = delete;
  StartupWatch& operator=(const StartupWatch&) = delete;
  Alarm& alarm() { return alarm_; }

 private:
  void run();
  std::shared_ptr<UiEvents> ui_;
  std::optional<std::filesystem::path> config_dir_;
  std::shared_ptr<tools::CodeIndexService> code_index_;
  std::chrono::milliseconds index_every_;
  Alarm alarm_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vx::tui
