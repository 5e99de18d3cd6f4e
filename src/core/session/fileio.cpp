// POSIX helpers of the session store.
#include "core/session/fileio.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/check.h"
#include "platform/files.h"

namespace vx::core::session {

SessionError sys_error(std::string_view what, int err) {
  SessionErrorKind kind = SessionErrorKind::Io;
  if (err == ENOENT) kind = SessionErrorKind::NotFound;
  if (err == EEXIST) kind = SessionErrorKind::AlreadyExists;
  if (err == EWOULDBLOCK) kind = SessionErrorKind::WouldBlock;
  return SessionError{kind, fmt::format("{}: {}", what, platform::file_error_reason(err))};
}

int open_cloexec(const char* path, int flags, unsigned mode) {
  if ((flags & O_DIRECTORY) != 0) {
    for (;;) {
      int fd = ::open(path, flags | O_CLOEXEC, mode);
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }
  // A session's files are regular files: a pipe or a device put in a log's
  // place is refused at once, never waited on.
  auto fd = platform::open_regular_file(path, flags, mode);
  if (!fd) {
    errno = fd.error();
    return -1;
  }
  return fd->release();
}

std::expected<void, SessionError> write_all(int fd, std::string_view bytes, size_t* written) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t piece = std::min<size_t>(bytes.size() - done, 2147483647);
    ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (written) *written = done;
      return std::unexpected(sys_error("cannot write the session log", err));
    }
    if (n == 0) {
      if (written) *written = done;
      return std::unexpected(
          SessionError{SessionErrorKind::Io, "cannot write the session log: nothing was written"});
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return {};
}

std::expected<void, SessionError> pread_exact(int fd, uint64_t offset, size_t len, char* out) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("cannot read the session log", errno));
    }
    if (n == 0) {
      return std::unexpected(SessionError{SessionErrorKind::UnexpectedEof,
                                          "the session log ends before a line its index names"});
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<std::string, SessionError> read_whole_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(sys_error("cannot read a session file", errno));
  if (static_cast<uint64_t>(st.st_size) > kSessionFileBytes)
    return std::unexpected(SessionError{
        SessionErrorKind::Io, fmt::format("cannot read a session file: {}",
                                          platform::file_read_reason(EFBIG, kSessionFileBytes))});
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("cannot read a session file", errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

std::expected<std::string, SessionError> read_whole_file(const std::string& path) {
  int fd = open_cloexec(path.c_str(), O_RDONLY);
  if (fd < 0) return std::unexpected(sys_error(fmt::format("cannot open {}", path), errno));
  auto r = read_whole_fd(fd);
  ::close(fd);
  return r;
}

std::expected<void, SessionError> force_to_disk(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno == EINTR) continue;
    return std::unexpected(sys_error("cannot force the session log to disk", errno));
  }
}

std::expected<void, SessionError> force_dir_to_disk(const std::string& dir) {
  const std::string at = dir.empty() ? std::string(".") : dir;
  const int fd = open_cloexec(at.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(sys_error(fmt::format("cannot open {}", at), errno));
  for (;;) {
    if (::fsync(fd) == 0) break;
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return std::unexpected(sys_error(fmt::format("cannot force {} to disk", at), err));
  }
  ::close(fd);
  return {};
}

std::expected<void, SessionError> lock_with_backoff(int fd) {
  static constexpr int kSleepsMs[] = {1, 2, 4, 8, 16};
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    int err = errno;
    if (err == EINTR) {
      --attempt;
      continue;
    }
    if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return {};
    if (err != EWOULDBLOCK) return std::unexpected(sys_error("cannot lock the session log", err));
    if (attempt >= 5) {
      return std::unexpected(SessionError{
          SessionErrorKind::WouldBlock,
          "the session is open in another vexmoor process: finish it there, or open another "
          "session"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepsMs[attempt]));
  }
}

bool try_lock_now(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::expected<void, SessionError> make_private_dirs(const std::string& dir) {
  std::string cur;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    cur = dir.substr(0, slash);
    i = slash + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) == 0) {
      // A directory made here is only there after a power loss once its parent's entries
      // reach the disk, and the logs inside it with it.
      const size_t up = cur.rfind('/');
      VX_TRY_VOID(force_dir_to_disk(up == std::string::npos ? "."
                                    : up == 0               ? "/"
                                                            : cur.substr(0, up)));
    } else if (errno != EEXIST) {
      return std::unexpected(sys_error(fmt::format("cannot create {}", cur), errno));
    }
  }
  return {};
}

bool tighten_file_mode(int fd, uint32_t mode, const char* directory) {
  if ((mode & 0077) == 0) return false;
  (void)::fchmod(fd, 0600);
  if (directory) (void)::chmod(directory, 0700);
  return true;
}

uint64_t wall_ms_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (ns < 0) return 0;
  return static_cast<uint64_t>(ns) / 1'000'000;
}

}  // namespace vx::core::session
