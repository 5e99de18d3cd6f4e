#include "platform/file_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>

#include "support/temp_home.h"

namespace vx::platform {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using vx::test::TempDir;
using vx::test::write_file;

// Whether the watch says "look again" within a second, then empties it.
bool woke(FileWatch& w) {
  pollfd fd = {w.fd(), POLLIN, 0};
  if (::poll(&fd, 1, 1000) != 1) return false;
  return w.drain();
}

// Nothing pending: a poll that ends at once.
bool quiet(FileWatch& w) {
  pollfd fd = {w.fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 0;
}

TEST(FileWatch, SeesAFileWrittenReplacedAndRemovedInItsDirectory) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.toml";
  write_file(file, "a = 1\n");
  FileWatch w;
  ASSERT_TRUE(w.valid());
  w.follow(file);
  EXPECT_TRUE(quiet(w));

  write_file(file, "a = 2\n");
  EXPECT_TRUE(woke(w));
  EXPECT_TRUE(quiet(w));

  write_file(dir.path() / ".settings.toml.tmp", "a = 3\n");
  fs::rename(dir.path() / ".settings.toml.tmp", file);
  EXPECT_TRUE(woke(w));

  fs::remove(file);
  EXPECT_TRUE(woke(w));
  EXPECT_FALSE(w.drain());  // nothing more came
}

TEST(FileWatch, WaitsForAMissingDirectoryAndThenFollowsTheFileInIt) {
  TempDir dir;
  const fs::path file = dir.path() / "config" / "vexmoor" / "theme.toml";
  write_file(dir.path() / "history", "ls\n");
  FileWatch w;
  w.follow(file);
  EXPECT_TRUE(quiet(w));
  // A file written in the directory above is no reason to look.
  write_file(dir.path() / "history", "ls\ncd\n");
  EXPECT_TRUE(quiet(w));

  fs::create_directories(file.parent_path());
  EXPECT_TRUE(woke(w));
  // The new directory is watched now, and the one above it no longer is.
  write_file(file, "x\n");
  EXPECT_TRUE(woke(w));
  write_file(dir.path() / "unrelated", "x\n");
  EXPECT_TRUE(quiet(w));
}

TEST(FileWatch, FollowsALinkToItsTargetsDirectory) {
  TempDir dir;
  const fs::path target = dir.path() / "dotfiles" / "settings.toml";
  write_file(target, "a = 1\n");
  fs::create_directories(dir.path() / "config");
  const fs::path link = dir.path() / "config" / "settings.toml";
  fs::create_symlink("../dotfiles/settings.toml", link);
  FileWatch w;
  w.follow(link);
  write_file(target, "a = 2\n");
  EXPECT_TRUE(woke(w));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
