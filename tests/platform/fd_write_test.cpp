#include "platform/fd_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace vx::platform {
namespace VX_UNITY_ID {

// A terminal left in non-blocking mode fills up under a large frame: the write waits for the
// reader instead of losing the rest.
TEST(WriteFully, NonBlockingTerminalGetsEveryByte) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd m(master), s(slave);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  ASSERT_EQ(::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK), 0);

  std::string frame;
  for (int i = 0; frame.size() < (1u << 20); ++i) frame += "row " + std::to_string(i) + ";";
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    while (got.size() < frame.size()) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const auto r = write_fully(slave, frame);
  reader.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(got, frame);
}

TEST(WriteFully, ReportsABadDescriptorAsASentence) {
  const auto r = write_fully(-1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, EBADF);
  EXPECT_EQ(r.error().message, "Cannot write to the terminal: Bad file descriptor.");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
