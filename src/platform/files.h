// Where the system keeps its files and how it rewrites them: atomic replacement of a file,
// the configuration and data directories, per-project directories, and flock-based locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/unique_fd.h"

namespace vx::platform {

enum class FileErrorKind : std::uint8_t {
  Io,         // the operating system refused; sys_errno says why
  WriteZero,  // a write accepted nothing: "failed to write whole buffer"
  Busy,       // a lock is held by another process past the wait
};

struct FileError {
  FileErrorKind kind = FileErrorKind::Io;
  int sys_errno = 0;    // 0 when no system call failed
  std::string message;  // a whole sentence for the person
};

// Replaces the file at `path` as a whole: a uniquely named temporary file beside the target
// is created exclusively (mode 0666 less the umask, or exactly 0600 when `private_file`),
// written, forced to disk and renamed over the target, and the directory is forced to disk.
// A symbolic link is written through to its final target and stays in place. On failure the
// target is untouched and no temporary file is left behind. The directory must exist.
// Thread-safe; concurrent writers of one target each succeed and the last rename wins.
// `clock` gives the nanoseconds part of the temporary name; tests pass a fixed one.
[[nodiscard]] std::expected<void, FileError> write_atomically(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              bool private_file,
                                                              const Clock& clock = system_clock());

// The value the next attempt of write_atomically will take from the process-wide counter
// (for tests that need to predict a temporary name).
[[nodiscard]] std::uint32_t atomic_write_next_counter_for_tests();

// The final target when `path` is a symbolic link (a relative target is joined to the link's
// directory, then made canonical when possible); none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> resolve_symlink_target(
    const std::filesystem::path& path);

// Forces a directory's entries to disk; every error is ignored.
void fsync_dir(const std::filesystem::path& dir);

// Reads a whole regular file of at most `cap` bytes (links followed), through
// open_regular_file: a pipe, a device or a socket is refused without waiting,
// and a larger file (a sparse one of many gigabytes too) is refused from its size
// before anything is read, or when it grows past `cap` while being read (sys_errno
// EFBIG). A missing file is an error with sys_errno ENOENT. Every message names the path.
[[nodiscard]] std::expected<std::string, FileError> read_file_text(
    const std::filesystem::path& path, std::size_t cap);

// The first `cap` bytes of a regular file (the whole file when it is shorter), opened as
// read_file_text opens it; for readers that take only a file's head.
[[nodiscard]] std::expected<std::string, FileError> read_file_head(
    const std::filesystem::path& path, std::size_t cap);

// Opens the regular file at `path` (links followed) with `flags` (O_RDONLY when 0; O_CLOEXEC
// is always added). Nothing else is opened: a named pipe's open would wait for a writer or
// a reader and a device's may act. The error is the system error number, EISDIR for a
// directory and ENODEV for a pipe, a device or a socket, also when one is swapped in between
// the look and the open (caught without waiting). With O_CREAT a missing file is created
// with `mode`.
[[nodiscard]] std::expected<UniqueFd, int> open_regular_file(const std::filesystem::path& path,
                                                             int flags = 0, unsigned mode = 0);

// The reason of a failed open_regular_file or read for a sentence after the path: the
// system's own text, or what ENODEV stands for here.
[[nodiscard]] std::string file_error_reason(int err);
// As file_error_reason, with EFBIG worded for a read bounded by `cap` bytes.
[[nodiscard]] std::string file_read_reason(int err, std::size_t cap);

// Reads from `fd` until its end or `cap` bytes, whichever comes first; the system error
// number of a failed read otherwise. A caller that must tell "exactly cap" from "more"
// asks for one byte more.
[[nodiscard]] std::expected<std::string, int> read_fd_head(int fd, std::size_t cap);

// XDG_CONFIG_HOME/vexmoor, else HOME/.config/vexmoor; none when neither is set to non-empty
// text. Nothing is created.
[[nodiscard]] std::optional<std::filesystem::path> config_dir(const EnvLookup& env);
[[nodiscard]] std::optional<std::filesystem::path> config_dir();
// XDG_DATA_HOME/vexmoor, else HOME/.local/share/vexmoor; none when neither is set.
[[nodiscard]] std::optional<std::filesystem::path> data_dir(const EnvLookup& env);
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

// 16 lower-case hex digits of the 64-bit FNV-1a hash of the path's bytes as given.
[[nodiscard]] std::string project_key(std::string_view project_path);
// data/sessions/<key>
[[nodiscard]] std::filesystem::path sessions_dir(const std::filesystem::path& data,
                                                 std::string_view project_path);
// data/sessions/<key>/memory
[[nodiscard]] std::filesystem::path project_memory_dir(const std::filesystem::path& data,
                                                       std::string_view project_path);
// data/index/<key>
[[nodiscard]] std::filesystem::path code_index_dir(const std::filesystem::path& data,
                                                   std::string_view project_path);

enum class MemoryScope : std::uint8_t { Project = 0, Global = 1, None = 2 };
// "project" or "global" after trimming blanks, case-sensitive; anything else is None.
[[nodiscard]] MemoryScope parse_memory_scope(std::string_view text);

// The current directory, or "." when it cannot be read.
[[nodiscard]] std::string current_dir_or_dot();

// A held flock; released when the object goes. Movable, one owner; not for sharing between
// threads. `locked()` is false for the "go on without a lock" outcome of open_lock_file.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  bool locked() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Takes an exclusive lock on an existing path (a file or a directory, opened read-only and
// close-on-exec, never created), polling for up to `wait` with sleeps from 2 ms doubling to
// a cap. Past the wait: Busy, "<label> is being written by another vexmoor: try again". A
// missing path is the open error; any other open error gives an unlocked FileLock, so that
// an unreadable lock never stops the person's work.
[[nodiscard]] std::expected<FileLock, FileError> open_lock_file(
    const std::filesystem::path& path, std::string_view label, std::chrono::seconds wait,
    const Clock& clock = system_clock());

}  // namespace vx::platform
