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

std::expected<void, WriteError> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(write_error(EIO));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(write_error(errno));
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(write_error(errno));
    }
    if ((pfd.revents & POLLOUT) == 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
      return std::unexpected(write_error(pfd.revents & POLLNVAL ? EBADF : EIO));
  }
  return {};
}

}  // namespace vx::platform
