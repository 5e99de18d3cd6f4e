// A pass looks at each followed file's stamp; only a change reads the files
// again. A pass runs when the directory of a followed file changes, so an
// idle session costs nothing between the code index's checks.
#include "tui/services/watch.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/settings/check.h"
#include "core/settings/parse.h"
#include "core/update/release_watch.h"
#include "platform/file_watch.h"
#include "platform/files.h"
#include "tools/context.h"

namespace vx::tui {

namespace {

// The shortest wait between the code index's checks, however often they are
// asked for: a loop that checks at every pass still sleeps between them.
constexpr std::int64_t kLeastWaitMs = 100;

// The configuration files followed, with the kind of change each makes (0 settings, 1 theme,
// 2 accounts: the stored accounts, which `vexmoor login` in another shell rewrites).
struct ConfigFile {
  const char* name;
  std::uint8_t kind;
};
constexpr ConfigFile kConfigFiles[] = {{"settings.toml", 0}, {"theme.toml", 1}, {"auth.json", 2}};

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(st.st_size)};
}

std::vector<std::optional<FileStamp>> config_file_stamps(
    const std::optional<std::filesystem::path>& config_dir) {
  std::vector<std::optional<FileStamp>> out;
  if (!config_dir) return out;
  for (const ConfigFile& f : kConfigFiles) out.push_back(file_stamp(*config_dir / f.name));
  return out;
}

ThemeChoice theme_choice_on_disk(const std::filesystem::path& config_dir) {
  std::optional<std::string> theme;
  if (auto text =
          platform::read_file_text(config_dir / "settings.toml", core::kSettingsFileBytes)) {
    theme = core::settings_parse(*text).theme;
  }
  return choose_theme(config_dir, false, theme, std::nullopt);
}

StartupWatch::StartupWatch(std::shared_ptr<UiEvents> ui,
                           std::optional<std::filesystem::path> config_dir,
                           std::shared_ptr<tools::CodeIndexService> code_index,
                           std::chrono::milliseconds index_every,
                           std::optional<ReleaseWatch> release,
                           std::vector<std::optional<FileStamp>> config_stamps)
    : ui_(std::move(ui)),
      config_dir_(std::move(config_dir)),
      code_index_(std::move(code_index)),
      index_every_(index_every),
      release_(std::move(release)),
      config_stamps_(std::move(config_stamps)) {
  thread_ = std::thread([this] { run(); });
}

StartupWatch::~StartupWatch() {
  stopping_.store(true);
  // A new deadline wakes the waiting pass at once.
  alarm_.set_deadline(alarm_.deadline() == 1 ? 2 : 1);
  thread_.join();
}

void StartupWatch::run() {
  pthread_setname_np(pthread_self(), "vexmoor-watch");
  std::vector<WatchEntry> entries;
  if (config_dir_)
    for (const ConfigFile& f : kConfigFiles)
      entries.push_back({config_dir_->string(), f.name, f.kind});
  if (auto data = platform::data_dir())
    entries.push_back({(*data / "claude-slots").string(), "accounts.json", 2});
  collect_watch_entries(entries);
  // The directories of the followed files tell when to look (watched before
  // the first stamps, so a change between the two is not missed); without
  // them (no inotify, its limits reached) the loop looks every 2 seconds.
  platform::FileWatch files;
  for (const auto& e : entries) files.follow(std::filesystem::path(e.directory) / e.file_name);
  if (release_) {
    files.follow(release_->paths.data / "update" / "receipt");
    files.follow(release_->paths.command);
  }
  std::vector<std::optional<FileStamp>> stamps;
  for (const auto& e : entries)
    stamps.push_back(file_stamp(std::filesystem::path(e.directory) / e.file_name));
  // The configuration as the session read it: what changed since is looked at at once.
  const bool look_now = config_dir_ && config_stamps_.size() == std::size(kConfigFiles);
  if (look_now) std::copy(config_stamps_.begin(), config_stamps_.end(), stamps.begin());
  bool waited = !look_now;
  // What is installed at the start is no news: only a change is.
  if (release_) install_seen_ = core::install_fingerprint(release_->paths);
  const std::shared_ptr<AlarmHandle> handle = alarm_new(&alarm_);
  auto index_checked = std::chrono::steady_clock::now();
  while (!stopping_.load()) {
    std::uint16_t changed = 0;
    if (!std::exchange(waited, true)) {
      // The first pass looks before it waits.
    } else if (handle && files.valid()) {
      // Idle, the loop wakes only for a file event, the alarm, or the code
      // index's next check.
      int timeout_ms = -1;
      if (code_index_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            index_checked + index_every_ - std::chrono::steady_clock::now());
        timeout_ms =
            static_cast<int>(std::clamp<std::int64_t>(left.count(), kLeastWaitMs, INT32_MAX));
      }
      switch (alarm_wait_with(*handle, alarm_, files.fd(), timeout_ms)) {
        case AlarmWake::Deadline:
          changed |= 1u << 7;
          break;
        case AlarmWake::Ready:
          (void)files.drain();
          break;
        case AlarmWake::Changed:
        case AlarmWake::Timeout:
        case AlarmWake::Failed:
          break;
      }
    } else if (alarm_wait(handle.get(), &alarm_)) {
      changed |= 1u << 7;
    }
    if (stopping_.load()) break;
    // The check runs on its own thread; this only starts it.
    if (const auto now = std::chrono::steady_clock::now();
        code_index_ && now - index_checked >= index_every_) {
      index_checked = now;
      code_index_->start_check();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto now = file_stamp(std::filesystem::path(entries[i].directory) / entries[i].file_name);
      if (now != stamps[i]) {
        stamps[i] = now;
        changed |= static_cast<std::uint16_t>(1u << entries[i].kind);
      }
    }
    if ((changed & 0x3) && config_dir_) {
      SettingsChanged event{theme_choice_on_disk(*config_dir_), std::nullopt, {}};
      if (changed & 0x1) {
        event.read_at = std::chrono::steady_clock::now();
        event.file = core::load_settings_checked(core::settings_read_file(*config_dir_));
      }
      if (!ui_->send(std::move(event))) break;
    }
    if ((changed & 0x4) && !ui_->send(AccountsChanged{})) break;
    if (release_ && !look_at_command()) break;
    if (changed & (1u << 7)) {
      (void)alarm_.clear_deadline(alarm_.deadline());
      if (!ui_->send(Tick{})) break;
    }
  }
}

bool StartupWatch::look_at_command() {
  std::string seen = core::install_fingerprint(release_->paths);
  if (seen == install_seen_) return true;
  install_seen_ = std::move(seen);
  auto found = core::installed_release(release_->paths, release_->running);
  // The same build seen again (a receipt rewritten, a link made anew) is no news.
  std::string key = found ? found->version + "|" + found->sha256 : std::string();
  if (key == release_shown_) return true;
  release_shown_ = std::move(key);
  ReleaseFound event;
  if (found) event.release = std::make_shared<const core::InstalledRelease>(std::move(*found));
  return ui_->send(std::move(event));
}

}  // namespace vx::tui
