// Atomic replacement: readers see the old file or the new one, never a mixture, because the
// only change to the target's name is one rename of a fully written, fsynced file.
#include "platform/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::platform {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint32_t> g_attempt_counter{0};

constexpr int kCreateAttempts = 17;

FileError os_error(int err, std::string_view what, const fs::path& path) {
  return FileError{FileErrorKind::Io, err,
                   fmt::format("{} {}: {}", what, path.string(), std::strerror(err))};
}

std::string temp_name(const fs::path& target, const Clock& clock) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8_is_valid(name)) name = "file";
  const std::uint32_t counter = g_attempt_counter.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t wall = clock.wall_ns();
  const std::uint64_t nanos = wall < 0 ? 0 : static_cast<std::uint64_t>(wall % 1'000'000'000);
  return fmt::format("{}.{}.{}.{:x}.tmp", name, ::getpid(), counter, nanos);
}

// Retried when interrupted.
int fsync_retry(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

std::expected<void, FileError> write_all(int fd, std::string_view bytes, const fs::path& tmp) {
  constexpr std::size_t kMaxPiece = INT_MAX;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno, "cannot write", tmp));
    }
    if (n == 0)
      return std::unexpected(
          FileError{FileErrorKind::WriteZero, 0, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

fs::path parent_or_dot(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::optional<std::string> env_dir(const EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// A lookup over the live process environment, for the callers without a seam of their own.
class LiveEnv final : public EnvLookup {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    return process_env_var(name);
  }
  EnvPairs snapshot() const override { return make_env_pairs({}); }
  bool stdin_is_terminal() const override { return false; }
};

}  // namespace

std::optional<fs::path> resolve_symlink_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return std::nullopt;
  fs::path link = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  fs::path joined = link.is_absolute() ? link : parent_or_dot(path) / link;
  fs::path canonical = fs::canonical(joined, ec);
  return ec ? joined : canonical;
}

void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync_retry(fd);
  ::close(fd);
}

std::uint32_t atomic_write_next_counter_for_tests() {
  return g_attempt_counter.load();
}

std::expected<void, FileError> write_atomically(const fs::path& path, std::string_view bytes,
                                                bool private_file, const Clock& clock) {
  const fs::path target = resolve_symlink_target(path).value_or(path);
  const fs::path dir = parent_or_dot(target);
  const mode_t mode = private_file ? 0600 : 0666;

  UniqueFd fd;
  fs::path tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = dir / temp_name(target, clock);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) break;
    const int err = errno;
    if (err == EEXIST && attempt + 1 < kCreateAttempts) continue;
    // The name may be ours only when creation did not fail for its existence.
    if (err != EEXIST) ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "cannot create a temporary file", tmp));
  }
  auto fail = [&](FileError e) -> std::expected<void, FileError> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // The umask may have taken bits off; a private file must be exactly 0600.
  if (private_file && ::fchmod(fd.get(), 0600) != 0)
    return fail(os_error(errno, "cannot set the mode of", tmp));
  if (auto w = write_all(fd.get(), bytes, tmp); !w) return fail(std::move(w.error()));
  if (fsync_retry(fd.get()) != 0) return fail(os_error(errno, "cannot force to disk", tmp));
  if (::close(fd.release()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "cannot close", tmp));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err, "cannot replace", target));
  }
  fsync_dir(dir);
  return {};
}

namespace {

// A file read whole into fresh memory faults every page in as it is written;
// for a large one, huge pages cut those faults by a factor of 512.
constexpr std::size_t kHugeReadBytes = std::size_t{8} << 20;

void advise_huge_pages(char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + n) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::expected<UniqueFd, int> open_regular_file(const fs::path& path, int flags, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(ENODEV);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return std::unexpected(errno);
  }
  // Non-blocking, so that a pipe swapped in after the look fails at once (a writer's open)
  // or opens without waiting (a reader's), and the look after the open refuses it.
  UniqueFd fd(
      ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(errno == ENXIO ? ENODEV : errno);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
  // Reads of a regular file never wait anyway; the flag goes so that nothing
  // handed this descriptor meets it.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string file_error_reason(int err) {
  if (err == ENODEV) return "it is not a regular file (a pipe, a device or a socket)";
  return std::strerror(err);
}

std::expected<std::string, int> read_fd_head(int fd, std::size_t cap) {
  std::string bytes;
  bytes.resize(std::min<std::size_t>(cap, 1 << 16));
  std::size_t have = 0;
  while (have < cap) {
    if (have == bytes.size()) bytes.resize(std::min(cap, bytes.size() * 2));
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

namespace {

std::string byte_bound_text(std::size_t cap) {
  if (cap >= (std::size_t{1} << 20) && cap % (std::size_t{1} << 20) == 0)
    return fmt::format("{} MiB", cap >> 20);
  if (cap >= 1024 && cap % 1024 == 0) return fmt::format("{} KiB", cap >> 10);
  return fmt::format("{} bytes", cap);
}

FileError too_large(const fs::path& path, std::size_t cap) {
  return FileError{FileErrorKind::Io, EFBIG,
                   fmt::format("cannot read {}: {}", path.string(), file_read_reason(EFBIG, cap))};
}

std::expected<UniqueFd, FileError> open_for_reading(const fs::path& path) {
  auto fd = open_regular_file(path);
  if (!fd)
    return std::unexpected(
        FileError{FileErrorKind::Io, fd.error(),
                  fmt::format("cannot open {}: {}", path.string(), file_error_reason(fd.error()))});
  return std::move(*fd);
}

}  // namespace

std::string file_read_reason(int err, std::size_t cap) {
  if (err == EFBIG)
    return fmt::format("it is larger than {}, the most this file may hold", byte_bound_text(cap));
  return file_error_reason(err);
}

std::expected<std::string, FileError> read_file_head(const fs::path& path, std::size_t cap) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto bytes = read_fd_head(fd->get(), cap);
  if (!bytes) return std::unexpected(os_error(bytes.error(), "cannot read", path));
  return std::move(*bytes);
}

std::expected<std::string, FileError> read_file_text(const fs::path& path, std::size_t cap) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // Read straight into a string of the file's size: a large file is held
  // once, not grown by doubling with a copy at every step, and its bytes are
  // not zeroed before they are read over.
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(too_large(path, cap));
    expected = static_cast<std::size_t>(st.st_size);
  }
  std::string out;
  // One byte more than the size, so the end is seen without a second buffer.
  out.reserve(expected > 0 ? expected + 1 : std::min<std::size_t>(cap + 1, 4096));
  if (out.capacity() >= kHugeReadBytes) advise_huge_pages(out.data(), out.capacity());
  for (;;) {
    // A file that grows while it is read (or one of /proc, whose size says 0)
    // stops one byte past the bound.
    if (out.size() > cap) return std::unexpected(too_large(path, cap));
    if (out.size() == out.capacity()) out.reserve(std::min(out.capacity() * 2, cap + 1));
    const std::size_t before = out.size();
    int failed = 0;
    out.resize_and_overwrite(out.capacity(), [&](char* p, std::size_t room) {
      ssize_t n;
      do {
        n = ::read(fd->get(), p + before, room - before);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        failed = errno;
        return before;
      }
      return before + static_cast<std::size_t>(n);
    });
    if (failed != 0) return std::unexpected(os_error(failed, "cannot read", path));
    if (out.size() == before) break;
  }
  if (expected == 0) out.shrink_to_fit();
  return out;
}

std::optional<fs::path> config_dir(const EnvLookup& env) {
  if (auto x = env_dir(env, "XDG_CONFIG_HOME")) return fs::path(*x) / "vexmoor";
  if (auto h = env_dir(env, "HOME")) return fs::path(*h) / ".config" / "vexmoor";
  return std::nullopt;
}

std::optional<fs::path> data_dir(const EnvLookup& env) {
  if (auto x = env_dir(env, "XDG_DATA_HOME")) return fs::path(*x) / "vexmoor";
  if (auto h = env_dir(env, "HOME")) return fs::path(*h) / ".local" / "share" / "vexmoor";
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
  return config_dir(LiveEnv{});
}
std::optional<fs::path> data_dir() {
  return data_dir(LiveEnv{});
}

std::string project_key(std::string_view project_path) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : project_path) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

fs::path sessions_dir(const fs::path& data, std::string_view project_path) {
  return data / "sessions" / project_key(project_path);
}

fs::path project_memory_dir(const fs::path& data, std::string_view project_path) {
  return sessions_dir(data, project_path) / "memory";
}

fs::path code_index_dir(const fs::path& data, std::string_view project_path) {
  return data / "index" / project_key(project_path);
}

MemoryScope parse_memory_scope(std::string_view text) {
  const std::string_view t = trim_spaces(text);
  if (t == "project") return MemoryScope::Project;
  if (t == "global") return MemoryScope::Global;
  return MemoryScope::None;
}

std::string current_dir_or_dot() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec || p.empty()) return ".";
  return p.string();
}

std::expected<FileLock, FileError> open_lock_file(const fs::path& path, std::string_view label,
                                                  std::chrono::seconds wait, const Clock& clock) {
  // Without waiting: a pipe put where the lock should be must not hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(os_error(err, "cannot open", path));
    return FileLock{};
  }
  using namespace std::chrono_literals;
  const std::chrono::nanoseconds cap = wait == 0s ? 2ms : (wait <= 5s ? 10ms : 50ms);
  const MonoTime deadline = clock.mono_now() + wait;
  std::chrono::nanoseconds pause = 2ms;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    const int err = errno;
    if (err == EINTR) continue;
    // A file system without flock: go on unguarded rather than refuse the work.
    if (err != EWOULDBLOCK) return FileLock{};
    const MonoTime now = clock.mono_now();
    if (now >= deadline)
      return std::unexpected(
          FileError{FileErrorKind::Busy, err,
                    fmt::format("{} is being written by another vexmoor: try again", label)});
    clock.sleep_for(std::min(pause, std::chrono::nanoseconds(deadline - now)));
    pause = std::min(pause * 2, cap);
  }
}

}  // namespace vx::platform
