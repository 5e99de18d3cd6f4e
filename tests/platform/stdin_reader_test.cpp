// The interruptible reader of standard input over a real pipe.
#include "platform/stdin_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vx::platform {
namespace VX_UNITY_ID {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void write(std::string_view s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  void close_write() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(StdinReaderTest, LinesAndTheEnd) {
  Pipe p;
  std::atomic<bool> blocked{false};
  InterruptibleReader r(p.fds[0], CancelFlag(), blocked, 4);
  p.write("first line\nsecond");
  p.close_write();
  std::string line;
  EXPECT_EQ(r.read_line(line), true);
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(r.read_line(line), true);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(r.read_line(line), false);
  EXPECT_FALSE(blocked.load());
}

TEST(StdinReaderTest, ACancelledSessionReadsNothingAndLeavesTheInput) {
  Pipe p;
  std::atomic<bool> blocked{false};
  CancelFlag cancel;
  InterruptibleReader r(p.fds[0], cancel, blocked);
  p.write("request\n");
  cancel.set();
  std::string line;
  auto got = r.read_line(line);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "interrupted");
  EXPECT_FALSE(blocked.load());
  cancel.clear();
  EXPECT_EQ(r.read_line(line), true);
  EXPECT_EQ(line, "request");
}

TEST(StdinReaderTest, TheFlagIsUpWhileAReadBlocksAndLargeReadsSkipTheBuffer) {
  Pipe p;
  std::atomic<bool> blocked{false};
  InterruptibleReader r(p.fds[0], CancelFlag(), blocked, 8);
  std::string got(16, '\0');
  std::thread reader([&] { EXPECT_EQ(r.read(got.data(), got.size()), 5u); });
  for (int i = 0; i < 500 && !blocked.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(blocked.load());
  p.write("hello");
  reader.join();
  EXPECT_FALSE(blocked.load());
  EXPECT_EQ(got.substr(0, 5), "hello");

  p.write("abcdef");  // a small read fills the buffer with what came
  char c = 0;
  EXPECT_EQ(r.read(&c, 1), 1u);
  char rest[8] = {};
  EXPECT_EQ(r.read(rest, sizeof rest), 5u);  // the rest of what came, in one piece
  EXPECT_EQ(std::string_view(rest, 5), "bcdef");
}

// A line over the bound is dropped as it comes: what is kept never grows past
// the bound, and the line after it is read whole.
TEST(StdinReaderTest, ALineOverTheBoundIsDroppedAndTheNextIsRead) {
  Pipe p;
  std::atomic<bool> blocked{false};
  InterruptibleReader r(p.fds[0], CancelFlag(), blocked, 8);
  using Read = InterruptibleReader::LineRead;
  std::thread writer([&] {
    p.write("exactly16bytes..\n");
    p.write(std::string(100000, 'x') + "\n");
    p.write("\nnext\n");
    p.write(std::string(17, 'y'));
    p.close_write();
  });
  std::string line;
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::Line);
  EXPECT_EQ(line, "exactly16bytes..");
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::TooLong);
  EXPECT_TRUE(line.empty());
  EXPECT_LT(line.capacity(), 100u);
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::Line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::Line);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::TooLong);  // cut off by the end of input
  EXPECT_EQ(r.read_bounded_line(line, 16), Read::End);
  writer.join();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
