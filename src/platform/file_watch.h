// Tells a waiting loop that files it follows may have changed, so that it can
// sleep until then instead of looking at them on a timer. It watches the
// directories that hold the files (inotify), not the files themselves: a file
// replaced by a rename, created or removed is seen as well as one written in
// place. It only says "look again": the loop still compares what it sees
// with what it saw, so an event about another file in the same directory
// costs a look and changes nothing.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

#include "platform/unique_fd.h"

namespace vx::platform {

// Not thread-safe: one loop owns it.
class FileWatch {
 public:
  FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False when the system gives no watch (no inotify, its limits reached):
  // the loop then keeps to its timed passes.
  bool valid() const { return fd_.valid() && !broken_; }
  // Readable when something may have changed; -1 when not valid.
  int fd() const { return valid() ? fd_.get() : -1; }

  // Follows `file`: its directory, or while that is missing the nearest
  // directory above it that exists, so that its creation is seen; and, when
  // the file is a symbolic link, its target's directory too.
  void follow(const std::filesystem::path& file);
  // Reads every pending event; true when there was one. The followed files
  // are placed again, since a directory may have come or gone.
  bool drain();

 private:
  void place(const std::filesystem::path& file);
  void watch_directory(const std::filesystem::path& dir);

  UniqueFd fd_;
  bool broken_ = false;
  std::vector<std::filesystem::path> files_;
  std::map<int, std::filesystem::path> wanted_;  // watch descriptor → directory
};

}  // namespace vx::platform
