// One whole write to a descriptor that may be a terminal in non-blocking mode: the frame,
// the mode sequences and other bytes that must reach the terminal as one piece.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vx::platform {

struct WriteError {
  int sys_errno = 0;
  std::string message;  // a whole sentence for the person
};

// Writes every byte: a short write goes on with the rest, EINTR is retried, and EAGAIN (the
// descriptor is O_NONBLOCK, as another program may leave a terminal) waits in poll until the
// descriptor takes more. Fails on any other error, or when the descriptor reports an error or
// hang-up while waiting; the bytes written before the failure stay written.
[[nodiscard]] std::expected<void, WriteError> write_fully(int fd, std::string_view bytes);

// The same loop for a signal handler: no allocation; a descriptor that stays full for
// `wait_ms` (negative: for ever) fails with EAGAIN. 0 when every byte was written, else the
// error number.
[[nodiscard]] int write_all_raw(int fd, std::string_view bytes, int wait_ms);

}  // namespace vx::platform
