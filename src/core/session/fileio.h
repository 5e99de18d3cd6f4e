// Small POSIX helpers the session store uses on its own descriptors: whole
// reads and writes that retry interrupted calls, positioned exact reads, the
// log lock with its backoff, and forcing a file to stable storage.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/session/error.h"

namespace vx::core::session {

// Opens with O_CLOEXEC always added, retrying on EINTR; -1 and errno on failure.
int open_cloexec(const char* path, int flags, unsigned mode = 0);

// Writes every byte, in pieces of at most 2^31-1, retrying EINTR. A call that
// writes nothing is an error. `written` reports how much reached the file.
[[nodiscard]] std::expected<void, SessionError> write_all(int fd, std::string_view bytes,
                                                          size_t* written = nullptr);

// Reads exactly `len` bytes at `offset` into `out` (resized); a short file is
// an UnexpectedEof error.
[[nodiscard]] std::expected<void, SessionError> pread_exact(int fd, uint64_t offset, size_t len,
                                                            char* out);

// The most a session file is read whole for: a long session's log is far smaller, and a
// sparse file of many gigabytes in its place is refused from its size.
inline constexpr uint64_t kSessionFileBytes = uint64_t{1} << 30;

// Reads a whole file from an open descriptor, from its current size, at most
// kSessionFileBytes.
[[nodiscard]] std::expected<std::string, SessionError> read_whole_fd(int fd);
// Reads a whole file by path.
[[nodiscard]] std::expected<std::string, SessionError> read_whole_file(const std::string& path);

// Forces the file's data to stable storage (the Linux equivalent of a full
// flush through the drive cache), retrying EINTR.
[[nodiscard]] std::expected<void, SessionError> force_to_disk(int fd);
// Forces a directory's entries (names created in it) to stable storage; ""
// stands for the current directory.
[[nodiscard]] std::expected<void, SessionError> force_dir_to_disk(const std::string& dir);

// The exclusive log lock: flock(LOCK_EX|LOCK_NB), tried again after 1, 2, 4, 8
// and 16 ms. A held lock after the last try is WouldBlock with the sentence
// the person sees; a file system without locks goes on unlocked.
[[nodiscard]] std::expected<void, SessionError> lock_with_backoff(int fd);

// Whether no other process holds the log's lock; takes it without waiting
// when free (the lock lives as long as `fd`).
bool try_lock_now(int fd);

// Creates a directory and its missing parents, each private (0700).
[[nodiscard]] std::expected<void, SessionError> make_private_dirs(const std::string& dir);

// Makes an open file private (0600, and its directory 0700 when given) when
// group or others had any permission; answers whether they had.
bool tighten_file_mode(int fd, uint32_t mode, const char* directory);

// Wall-clock milliseconds since 1970; 0 before it.
uint64_t wall_ms_now();

}  // namespace vx::core::session
