// inotify on directories. Watches no longer wanted (an ancestor watched while
// a directory was missing, a link's former target) are taken off after each
// drain, so a busy home directory does not keep waking a loop whose own
// directory has appeared since.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace vx::platform {

namespace fs = std::filesystem;

namespace {

// A followed file's own directory: a file made, replaced, removed, or written
// and closed. Writes still under way are not events: the one that matters
// is the last, and a loop woken for each would look at the files for nothing.
constexpr uint32_t kOwnMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A directory above a missing one waits only for what is made or moved in
// it: a busy home directory written all day wakes nobody.
constexpr uint32_t kAboveMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Links followed from one file, at most: a loop of links ends here.
constexpr int kLinkHops = 8;

}  // namespace

FileWatch::FileWatch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

void FileWatch::follow(const fs::path& file) {
  if (!fd_.valid()) return;
  files_.push_back(file);
  place(file);
}

void FileWatch::watch_directory(const fs::path& start) {
  fs::path dir = start.empty() ? fs::path(".") : start;
  // A directory both above one file and holding another has both masks.
  for (uint32_t mask = kOwnMask;; mask = kAboveMask) {
    const int wd =
        ::inotify_add_watch(fd_.get(), dir.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd >= 0) {
      wanted_.emplace(wd, dir);
      return;
    }
    // A missing directory is waited for in the one above it; any other
    // failure (the watch limit, a directory it may not read) leaves the loop
    // to its timed passes.
    if (errno != ENOENT && errno != ENOTDIR) {
      broken_ = true;
      return;
    }
    fs::path up = dir.parent_path();
    if (up.empty() || up == dir) return;
    dir = std::move(up);
  }
}

void FileWatch::place(const fs::path& file) {
  fs::path at = file;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    watch_directory(at.parent_path());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    std::error_code ec;
    fs::path target = fs::read_symlink(at, ec);
    if (ec) return;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
}

bool FileWatch::drain() {
  if (!fd_.valid()) return false;
  bool any = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (!any) return false;
  // The directories wanted now; the watches of the others are taken off.
  std::map<int, fs::path> before = std::move(wanted_);
  wanted_.clear();
  for (const fs::path& f : files_) place(f);
  for (const auto& [wd, dir] : before)
    if (!wanted_.contains(wd)) (void)::inotify_rm_watch(fd_.get(), wd);
  return true;
}

}  // namespace vx::platform
