// Linux spellings of the socket options the transport relies on.
#include "platform/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace vx::platform {
namespace {

timeval to_timeval(std::chrono::nanoseconds d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us < 1) us = 1;
  timeval tv;
  tv.tv_sec = time_t(us / 1000000);
  tv.tv_usec = suseconds_t(us % 1000000);
  return tv;
}

}  // namespace

int open_stream_socket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

ssize_t send_no_signal(int fd, const void* data, size_t len) {
  return ::send(fd, data, len, MSG_NOSIGNAL);
}

void set_socket_timeouts(int fd, std::chrono::nanoseconds timeout) {
  timeval tv = to_timeval(timeout);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_receive_timeout(int fd, std::chrono::nanoseconds timeout) {
  timeval tv = to_timeval(timeout);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void clear_socket_timeouts(int fd) {
  timeval tv{0, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace vx::platform
