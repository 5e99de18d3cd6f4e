// One whole write to a descriptor.
#include "platform/fd_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace vx::platform {
namespace {

WriteError write_error(int err) {
  return {err, "Cannot write to the terminal: " + std::generic_category().message(err) + "."};
}

}  // namespace

int write_all_raw(int fd, std::string_view bytes, int wait_ms) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd pfd{fd, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EAGAIN;  // a terminal held by flow control must not hang us for ever
    if ((pfd.revents & POLLOUT) == 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
      return pfd.revents & POLLNVAL ? EBADF : EIO;
  }
  return 0;
}

std::expected<void, WriteError> write_fully(int fd, std::string_view bytes) {
  if (const int err = write_all_raw(fd, bytes, -1); err != 0)
    return std::unexpected(write_error(err));
  return {};
}

}  // namespace vx::platform
