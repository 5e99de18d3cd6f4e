// The start-up upkeep thread of the interactive session: it sleeps on the
// session's alarm between passes and looks at the files the interface
// follows (settings.toml, theme.toml), so that a theme written while the
// session runs reaches the screen, and at the stored accounts (auth.json, the
// Claude Code slots), so that a sign-in in another shell reaches the session. A fired alarm becomes
// a Tick event. It also asks the code index, now and then, to check the tree for outside changes,
// and follows the installed command: a build another process installs while the session runs
// becomes a ReleaseFound event.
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

#include "core/update/install.h"
#include "core/update/stamp.h"
#include "tui/app/event.h"
#include "tui/host/alarm.h"
#include "tui/host/turn_sink.h"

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

// The installed command to follow, and the build this session runs (none
// when it carries no stamp).
struct ReleaseWatch {
  core::InstallPaths paths;
  std::optional<core::BuildStamp> running;
};

// The stamps of the configuration files the thread follows (settings.toml, theme.toml,
// auth.json), in that order; empty without a configuration directory.
[[nodiscard]] std::vector<std::optional<FileStamp>> config_file_stamps(
    const std::optional<std::filesystem::path>& config_dir);

// Owns the thread; the destructor wakes it and joins it. `config_stamps` are the files'
// stamps when the session read them: a write after that and before the thread looks is a
// change it announces at once. Without them the thread's first look is the start.
class StartupWatch {
 public:
  StartupWatch(std::shared_ptr<UiEvents> ui, std::optional<std::filesystem::path> config_dir,
               std::shared_ptr<tools::CodeIndexService> code_index = nullptr,
               std::chrono::milliseconds index_every = kIndexCheckEvery,
               std::optional<ReleaseWatch> release = std::nullopt,
               std::vector<std::optional<FileStamp>> config_stamps = {});
  ~StartupWatch();
  StartupWatch(const StartupWatch&) = delete;
  StartupWatch& operator=(const StartupWatch&) = delete;
  Alarm& alarm() { return alarm_; }

 private:
  void run();
  // One pass's look at the command; false when the channel is closed.
  bool look_at_command();
  std::shared_ptr<UiEvents> ui_;
  std::optional<std::filesystem::path> config_dir_;
  std::shared_ptr<tools::CodeIndexService> code_index_;
  std::chrono::milliseconds index_every_;
  std::optional<ReleaseWatch> release_;
  std::vector<std::optional<FileStamp>> config_stamps_;
  std::string install_seen_;   // the fingerprint of the last pass
  std::string release_shown_;  // the build last announced; empty: none
  Alarm alarm_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vx::tui
