#include "tui/term/reader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

struct ReaderPty {
  int master = -1, slave = -1;
  ReaderPty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ~ReaderPty() {
    ::close(master);
    ::close(slave);
  }
  void type(std::string_view s) const {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

// What the reader posted, in order; an empty string is the end of input.
struct Posted {
  std::shared_ptr<platform::Channel<std::string>> chunks =
      std::make_shared<platform::Channel<std::string>>();
  ReaderSink sink() {
    return [c = chunks](std::string bytes) { return c->send(std::move(bytes)); };
  }
  // The bytes posted until `want` bytes arrived or a second passed.
  std::string take(std::size_t want) {
    std::string got;
    while (got.size() < want) {
      auto chunk = chunks->recv_for(1s);
      if (!chunk) break;
      got += *chunk;
    }
    return got;
  }
};

TEST(InputReader, PostsWhatIsTypedAndReadsNothingWhilePaused) {
  ReaderPty pty;
  Posted posted;
  auto reader = start_input_reader(posted.sink(), pty.slave);
  ASSERT_TRUE(reader) << reader.error();
  pty.type("hello");
  EXPECT_EQ(posted.take(5), "hello");

  pause_reader(reader->control);
  pause_reader(reader->control);  // a second pause returns at once
  pty.type("for the child");
  // Another reader (the child program) gets the bytes; ours posts nothing.
  pollfd p{pty.slave, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 2000), 0);
  char buf[64];
  ssize_t n = ::read(pty.slave, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "for the child");
  EXPECT_FALSE(posted.chunks->recv_for(100ms));

  resume_reader(reader->control);
  pty.type("again");
  EXPECT_EQ(posted.take(5), "again");
  EXPECT_TRUE(stop_input_reader(*reader));
  EXPECT_FALSE(reader->thread.joinable());
}

TEST(InputReader, StopsWhenTheWakeEndIsClosed) {
  ReaderPty pty;
  Posted posted;
  auto reader = start_input_reader(posted.sink(), pty.slave);
  ASSERT_TRUE(reader);
  reader->control.wake_write.reset();
  EXPECT_FALSE(reader->done->recv_for(5s));  // closed, nothing sent
  EXPECT_TRUE(reader->done->closed());
  reader->thread.join();
  // A pause of a stopped reader returns at once.
  pause_reader(reader->control);
  {
    std::lock_guard lock(reader->control.gate->mu);
    EXPECT_EQ(reader->control.gate->state, ReaderState::Stopped);
  }
}

TEST(InputReader, StopReturnsWithTheThreadEnded) {
  ReaderPty pty;
  Posted posted;
  auto reader = start_input_reader(posted.sink(), pty.slave);
  ASSERT_TRUE(reader);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_input_reader(*reader));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(reader->control.wake_write);
}

TEST(InputReader, EndOfInputPostsAnEmptyChunkAndStops) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Posted posted;
  auto reader = start_input_reader(posted.sink(), fds[0]);
  ASSERT_TRUE(reader);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ::close(fds[1]);
  EXPECT_EQ(posted.chunks->recv_for(5s), std::optional<std::string>("x"));
  EXPECT_EQ(posted.chunks->recv_for(5s), std::optional<std::string>(""));
  EXPECT_TRUE(stop_input_reader(*reader));
  ::close(fds[0]);
}

TEST(InputReader, UnwritableWakeByteGivesTheReaderUp) {
  ReaderControl control;
  control.gate = std::make_shared<ReaderGate>();
  // No wake end at all: the send fails.
  pause_reader(control);  // must not wait for a reader that cannot be woken
  std::lock_guard lock(control.gate->mu);
  EXPECT_EQ(control.gate->state, ReaderState::Stopped);
}

TEST(InputReader, RefusedChunkStopsTheReader) {
  ReaderPty pty;
  auto reader = start_input_reader([](std::string) { return false; }, pty.slave);
  ASSERT_TRUE(reader);
  pty.type("x");
  EXPECT_FALSE(reader->done->recv_for(5s));
  EXPECT_TRUE(reader->done->closed());
  EXPECT_TRUE(stop_input_reader(*reader));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
