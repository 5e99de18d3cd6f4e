// inotify on the checkout's git directory (HEAD, index), on refs/heads of the
// shared directory with its subdirectories, and on each remote's references.
// A move of a local branch or of HEAD counts as a move of HEAD, so that the
// GitHub reader hears of a new commit; everything else asks for a refresh,
// which the worker folds into one poll per burst.
#include "tui/git/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "core/git/gh_reader.h"
#include "core/git/runner.h"
#include "platform/unique_fd.h"
#include "tui/app/event.h"

namespace vx::tui {
namespace {

enum class Place : std::uint8_t { GitDir, LocalRefs, RemoteRefs };

constexpr std::uint32_t kDefaultChecksPoll = 20;  // seconds

constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR;

}  // namespace

GitWatch::GitWatch(std::shared_ptr<UiEvents> ui,
                   std::shared_ptr<core::git::GitPanelRequests> requests,
                   const std::filesystem::path& dir, const core::Settings* settings)
    : requests_(std::move(requests)) {
  auto dirs = core::git::git_common_dir(dir.string());
  if (!dirs) {
    (void)ui->send(GitPanel{core::git::reply::NoRepository{}});
    return;
  }
  core::git::GitPanelState state;
  state.top = dirs->top;
  state.cwd = dir.string();
  state.run = core::git::run_git_quiet;
  state.act = core::git::run_git_noninteractive;
  state.fetch = core::git::git_fetch_background;
  state.sink = [weak = std::weak_ptr<UiEvents>(ui)](core::git::GitPanelReply reply) {
    auto events = weak.lock();
    return events && events->send(GitPanel{std::move(reply)});
  };
  const core::GithubMode mode =
      settings && settings->github ? *settings->github : core::GithubMode::On;
  if (mode != core::GithubMode::Off) {
    core::git::GhReaderState reader;
    reader.top = dirs->top;
    reader.base_wait = std::chrono::seconds(
        settings && settings->checks_poll ? *settings->checks_poll : kDefaultChecksPoll);
    reader.current_wait = reader.base_wait;
    reader.manual = mode == core::GithubMode::Manual;
    reader.run = core::git::run_git_quiet;
    reader.act = core::git::run_git_noninteractive;
    reader.sink = state.sink;
    gh_ = std::make_shared<core::git::GhRequests>();
    const bool gh_found = core::git::find_on_path("gh");
    auto started = platform::Thread::start(
        "vexmoor-gh", 0,
        [reader = std::move(reader), gh = gh_, gh_found, stop = stop_children_]() mutable {
          const core::git::GitStopScope scope(stop);
          core::git::gh_reader(std::move(reader), *gh, gh_found);
        });
    if (started) {
      reader_ = std::move(*started);
      github_ = gh_found;
    } else {
      gh_.reset();
    }
  }
  state.gh = gh_;
  auto worker = platform::Thread::start(
      "vexmoor-git", 0,
      [state = std::move(state), requests = requests_, gh = gh_, stop = stop_children_]() mutable {
        const core::git::GitStopScope scope(stop);
        core::git::git_panel_worker(std::move(state), *requests);
        // The reader hears nothing more: it ends once it has served what came.
        if (gh) gh->close();
      });
  if (!worker) {
    if (gh_) gh_->close();
    return;
  }
  worker_ = std::move(*worker);
  wake_ = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto watcher = platform::Thread::start(
      "vexmoor-gitrefs", 0, [this, dirs = std::move(*dirs)]() mutable { watch(std::move(dirs)); });
  if (watcher) watcher_ = std::move(*watcher);
}

GitWatch::~GitWatch() {
  stopping_.store(true);
  stop_children_.set();
  if (wake_.get() >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  requests_->close();
  if (watcher_.joinable()) watcher_.join();
  if (worker_.joinable()) worker_.join();
  if (gh_) gh_->close();
  if (reader_.joinable()) reader_.join();
}

bool GitWatch::running() const {
  return worker_.joinable();
}

void GitWatch::watch(core::git::GitDirs dirs) {
  platform::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd.get() < 0) return;
  std::map<int, Place> places;
  auto add = [&](const std::string& path, Place place) {
    const int wd = ::inotify_add_watch(fd.get(), path.c_str(), kMask);
    if (wd >= 0) places[wd] = place;
  };
  add(dirs.git_dir, Place::GitDir);
  // packed-refs lives in the shared directory.
  if (dirs.common_dir != dirs.git_dir) add(dirs.common_dir, Place::RemoteRefs);
  const std::filesystem::path refs = std::filesystem::path(dirs.common_dir) / "refs";
  for (const std::string& d : core::git::ref_watch_dirs((refs / "heads").string()))
    add(d, Place::LocalRefs);
  for (const std::string& remote : core::git::subdirectories((refs / "remotes").string()))
    for (const std::string& d : core::git::ref_watch_dirs(remote)) add(d, Place::RemoteRefs);

  alignas(inotify_event) char buffer[8192];
  // Without the wake descriptor the end is looked for five times a second.
  const int timeout = wake_.get() >= 0 ? -1 : 200;
  while (!stopping_.load()) {
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(p, wake_.get() >= 0 ? 2 : 1, timeout) <= 0 || !(p[0].revents & POLLIN)) continue;
    bool head_moved = false, refresh = false;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
        // git writes NAME.lock and renames it over NAME: the rename is the change.
        if (name.ends_with(".lock")) continue;
        const auto place = places.find(e->wd);
        if (place == places.end()) continue;
        switch (place->second) {
          case Place::GitDir:
            if (name == "HEAD")
              head_moved = true;
            else if (name == "index" || name == "packed-refs")
              refresh = true;
            break;
          case Place::LocalRefs:
            if ((e->mask & IN_ISDIR) && (e->mask & IN_CREATE)) {
              // A new branch directory such as pr/: its branches are watched too.
              add((std::filesystem::path(refs / "heads") / name).string(), Place::LocalRefs);
            }
            head_moved = true;
            break;
          case Place::RemoteRefs:
            refresh = true;
            break;
        }
      }
    }
    if (head_moved && !requests_->send(core::git::req::HeadMoved{})) return;
    if (refresh && !head_moved && !requests_->send(core::git::req::RefreshSoon{})) return;
  }
}

}  // namespace vx::tui
