// The reader waits on the terminal and the wake pipe together, so the
// controller can interrupt a blocking wait without signals; the wake pipe has
// priority over pending input, so a pause is never late by a chunk.
#include "tui/term/reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace vx::tui {
namespace {

// Transient failures (would block, out of memory) are retried this many times
// in a row, 10 ms apart, before the reader gives up.
constexpr int kMaxRetries = 100;

bool transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == ENOMEM;
}

void sleep_10ms() {
  timespec req{0, 10'000'000}, rem{};
  while (::nanosleep(&req, &rem) < 0 && errno == EINTR) req = rem;
}

// One NUL byte. The wake "pipe" is a socket pair so that a reader that has
// ended (and closed its end) makes the send fail instead of raising SIGPIPE.
bool send_wake(int fd) {
  const char wake = 0;
  ssize_t n;
  do n = ::send(fd, &wake, 1, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

enum class Step { Wait, Stop };

// The wake pipe was readable: take the wake bytes and honour the gate.
Step on_wake(ReaderStart& start) {
  char buf[8];
  ssize_t n;
  do n = ::read(start.wake_read.get(), buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n == 0) return Step::Stop;  // the controller closed its end
  ReaderGate& gate = *start.gate;
  std::unique_lock lock(gate.mu);
  if (gate.state == ReaderState::PauseAsked) {
    gate.state = ReaderState::Paused;
    gate.cv.notify_all();
    gate.cv.wait(lock, [&] { return gate.state != ReaderState::Paused; });
  }
  return gate.state == ReaderState::Stopped ? Step::Stop : Step::Wait;
}

// Returns when the reader is to stop; the caller posts nothing more.
void read_loop(ReaderStart& start) {
  int retries = 0;
  // Gives up on a failure that did not pass after the retries.
  auto retry = [&](int err) {
    if (!transient(err) || retries >= kMaxRetries) return false;
    ++retries;
    sleep_10ms();
    return true;
  };
  std::string chunk;
  for (;;) {
    pollfd fds[2] = {{start.input_fd, POLLIN, 0}, {start.wake_read.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (retry(errno)) continue;
      (void)start.post({});
      return;
    }
    if (fds[1].revents != 0) {
      if (on_wake(start) == Step::Stop) return;
      continue;
    }
    if (fds[0].revents == 0) continue;
    chunk.resize(kReaderChunk);
    ssize_t n = ::read(start.input_fd, chunk.data(), chunk.size());
    if (n > 0) {
      chunk.resize(static_cast<std::size_t>(n));
      if (!start.post(std::move(chunk))) return;
      chunk = {};
      retries = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && retry(errno)) continue;
    (void)start.post({});  // the end of the input, or a read that cannot go on
    return;
  }
}

}  // namespace

void input_reader_thread(ReaderStart start) {
  read_loop(start);
  start.wake_read.reset();
  stop_reader(*start.gate);  // releases a controller waiting for the pause
  if (start.done) start.done->close();
}

void stop_reader(ReaderGate& gate) {
  {
    std::lock_guard lock(gate.mu);
    gate.state = ReaderState::Stopped;
  }
  gate.cv.notify_all();
}

void pause_reader(ReaderControl& control) {
  ReaderGate& gate = *control.gate;
  {
    std::lock_guard lock(gate.mu);
    if (gate.state != ReaderState::Running) return;
    gate.state = ReaderState::PauseAsked;
  }
  if (!send_wake(control.wake_write.get())) {
    stop_reader(gate);
    return;
  }
  std::unique_lock lock(gate.mu);
  gate.cv.wait(lock, [&] { return gate.state != ReaderState::PauseAsked; });
}

void resume_reader(ReaderControl& control) {
  ReaderGate& gate = *control.gate;
  {
    std::lock_guard lock(gate.mu);
    if (gate.state != ReaderState::Paused) return;
    gate.state = ReaderState::Running;
  }
  gate.cv.notify_all();
}

std::expected<InputReader, std::string> start_input_reader(ReaderSink post, int input_fd) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected(
        fmt::format("The input reader's wake pipe could not be made: {}.", std::strerror(errno)));
  InputReader reader;
  reader.control.gate = std::make_shared<ReaderGate>();
  reader.control.wake_write = platform::UniqueFd(fds[1]);
  reader.done = std::make_shared<platform::Channel<bool>>();
  ReaderStart start{std::move(post), reader.done, reader.control.gate, platform::UniqueFd(fds[0]),
                    input_fd};
  auto thread = platform::Thread::start(
      "input-reader", platform::kSessionThreadStack,
      [start = std::move(start)]() mutable { input_reader_thread(std::move(start)); });
  if (!thread)
    return std::unexpected(
        fmt::format("The input reader could not start: {}.", std::strerror(thread.error())));
  reader.thread = std::move(*thread);
  return reader;
}

bool stop_input_reader(InputReader& reader) {
  bool joined = false;
  if (reader.control.gate) stop_reader(*reader.control.gate);
  if (reader.control.wake_write) (void)send_wake(reader.control.wake_write.get());
  if (reader.thread.joinable()) {
    if (reader.done) (void)reader.done->recv_for(std::chrono::milliseconds(100));
    if (!reader.done || reader.done->closed()) {
      reader.thread.join();
      joined = true;
    } else {
      reader.thread.detach();
    }
  }
  reader.control.wake_write.reset();
  return joined;
}

}  // namespace vx::tui
