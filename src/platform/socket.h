// Our small layer over stream sockets: what other systems spell with
// SO_NOSIGPIPE and friends, spelled the Linux way in one place.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace vx::platform {

// A close-on-exec stream socket of the family; -1 with errno set on failure.
// Writes through send_no_signal never raise SIGPIPE on it.
int open_stream_socket(int family);

// send(2) that reports a closed peer as EPIPE instead of raising SIGPIPE.
ssize_t send_no_signal(int fd, const void* data, size_t len);

// Sets both the receive and the send time-out; below a microsecond counts as
// one microsecond, since zero would mean waiting forever. Errors are ignored.
void set_socket_timeouts(int fd, std::chrono::nanoseconds timeout);
void set_receive_timeout(int fd, std::chrono::nanoseconds timeout);

// Removes both time-outs (blocking waits become unbounded again).
void clear_socket_timeouts(int fd);

// Switches O_NONBLOCK; false on failure.
bool set_nonblocking(int fd, bool on);

}  // namespace vx::platform
