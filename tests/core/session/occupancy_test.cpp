// The occupancy registry with real locks, across processes where it matters.
#include "core/session/occupancy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::TempDir;
namespace fs = std::filesystem;

TEST(Occupancy, CountsLiveSessionsAndClearsDeadOnes) {
  TempDir d;
  const std::string git = (d.path() / ".git").string();
  auto first = occupancy_register(git, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->others, 0u);
  EXPECT_EQ(fs::status(git + "/vexmoor/sessions").permissions() & fs::perms::all,
            fs::perms::owner_all);
  auto second = occupancy_register(git, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->others, 1u);

  // A subagent joins its parent's group.
  auto joined = occupancy_register(git, ::getpid());
  ASSERT_TRUE(joined);
  // Both earlier slots name this process as holder; the later one is taken as
  // the parent's group and does not count.
  EXPECT_EQ(joined->others, 1u);

  release_flock_fd(first->slot);
  release_flock_fd(second->slot);
  release_flock_fd(joined->slot);
  auto again = occupancy_register(git, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->others, 0u);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(git + "/vexmoor/sessions")) ++files;
  EXPECT_EQ(files, 1u) << "stale slots are removed";
}

TEST(Occupancy, RefusesLinksAndWaitsForTheGate) {
  TempDir d;
  const std::string git = (d.path() / "git").string();
  fs::create_directories(d.path() / "real");
  fs::create_directories(git);
  fs::create_directory_symlink(d.path() / "real", git + "/vexmoor");
  auto linked = occupancy_register(git, std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "occupancy storage contains a symlink or nonregular entry");

  fs::remove(git + "/vexmoor");
  ASSERT_TRUE(occupancy_register(git, std::nullopt));
  // Another process holds the gate for longer than the deadline; it says when it holds it,
  // so a loaded machine cannot let the register slip in first.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((git + "/vexmoor/sessions.lock").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    [[maybe_unused]] auto n = ::write(held[1], "x", 1);
    ::pause();
    _exit(0);
  }
  ::close(held[1]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);
  auto timed_out = occupancy_register(git, std::nullopt);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "another vexmoor is registering a session; occupancy gate timed out");
  EXPECT_TRUE(occupancy_register(git, std::nullopt));
}

}  // namespace
}  // namespace vx::core::session
