// Spill files and private directories.
#include "tools/shell/spill.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/permit/decide.h"

namespace vx::tools {
namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> g_dir_counter{0};
std::atomic<uint32_t> g_file_counter{0};
std::atomic<uint64_t> g_spilled{0};

enum class DirState { NotMade, Failed, Made };
std::mutex g_dir_mu;
DirState g_dir_state = DirState::NotMade;  // guarded by g_dir_mu
std::string g_dir;                         // guarded by g_dir_mu
std::mutex g_resolved_mu;
std::string g_resolved;  // guarded by g_resolved_mu

// A copy of the directory's path that a signal handler may read: written once
// before `g_signal_dir_ready` is raised, never while it is raised.
char g_signal_dir[4096];
std::atomic<bool> g_signal_dir_ready{false};

void remember_for_signal(const std::string& dir) {
  if (dir.size() >= sizeof g_signal_dir) return;
  dir.copy(g_signal_dir, dir.size());
  g_signal_dir[dir.size()] = '\0';
  g_signal_dir_ready.store(true);
}

// Every directory made on the way is private: what the commands printed is kept there.
bool make_private_dirs(const fs::path& p) {
  fs::path made;
  for (const fs::path& part : p) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  ::chmod(p.c_str(), 0700);
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The program's own folder under the runtime directory, as an earlier version left it open
// to others (0755), is made private as well; only a real folder that is ours.
void keep_private(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
}

// Takes up to `want` bytes from the process budget.
uint64_t reserve_budget(uint64_t want) {
  uint64_t cur = g_spilled.load();
  for (;;) {
    uint64_t room = cur >= kSpillProcessLimit ? 0 : kSpillProcessLimit - cur;
    uint64_t take = std::min(want, room);
    if (take == 0) return 0;
    if (g_spilled.compare_exchange_weak(cur, cur + take)) return take;
  }
}

}  // namespace

uint64_t reserve_output_budget(uint64_t want) {
  return reserve_budget(want);
}

void release_output_budget(uint64_t bytes) {
  if (bytes > 0) g_spilled.fetch_sub(bytes);
}

std::optional<std::string> make_spill_dir(std::string_view kind, bool runtime_dir_must_exist) {
  fs::path base;
  std::string prefix;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::error_code exists_ec;
  if (xdg && *xdg && (!runtime_dir_must_exist || fs::is_directory(xdg, exists_ec))) {
    base = fs::path(xdg) / "vexmoor" / std::string(kind);
    if (make_private_dirs(base)) {
      keep_private(base.parent_path());
    } else {
      base.clear();
    }
  }
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    prefix = fmt::format("vexmoor-{}-", kind);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t n = g_dir_counter.fetch_add(1);
    fs::path dir = base / fmt::format("{}{}-{}", prefix, ::getpid(), n);
    if (::mkdir(dir.c_str(), 0700) == 0) return dir.string();
  }
  return std::nullopt;
}

std::optional<SpillFile> open_spill_file(std::string_view stream_name) {
  if (g_spilled.load() >= kSpillProcessLimit) return std::nullopt;
  std::string dir;
  {
    std::lock_guard lock(g_dir_mu);
    if (g_dir_state == DirState::NotMade) {
      auto made = make_spill_dir("output");
      if (made) {
        g_dir = *made;
        g_dir_state = DirState::Made;
        remember_for_signal(*made);
        std::error_code ec;
        auto resolved = fs::canonical(*made, ec);
        std::optional<std::string> other;
        if (!ec && resolved.string() != *made) {
          std::lock_guard rlock(g_resolved_mu);
          g_resolved = resolved.string();
          other = g_resolved;
        }
        // The model is told to read its spill files: the permission engine
        // must know them as ours, or ask mode would ask about every read.
        core::permit::set_spill_dir_record(*made, std::move(other));
      } else {
        g_dir_state = DirState::Failed;
      }
    }
    if (g_dir_state != DirState::Made) return std::nullopt;
    dir = g_dir;
  }
  std::string path = fmt::format("{}/{}-{}.txt", dir, g_file_counter.fetch_add(1), stream_name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  SpillFile file;
  file.path = std::move(path);
  file.fd.reset(fd);
  return file;
}

void write_spill(SpillFile& file, std::string_view chunk) {
  if (file.stopped) return;
  uint64_t allowed = file.written >= kSpillFileLimit ? 0 : kSpillFileLimit - file.written;
  allowed = std::min<uint64_t>(allowed, chunk.size());
  uint64_t reserved = reserve_budget(allowed);
  uint64_t done = 0;
  bool failed = false;
  while (done < reserved) {
    ssize_t w = ::write(file.fd.get(), chunk.data() + done, reserved - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed = true;
      file.error = w < 0 ? errno : EIO;
      break;
    }
    done += static_cast<uint64_t>(w);
  }
  g_spilled.fetch_sub(reserved - done);
  file.written += done;
  if (failed || done < chunk.size()) file.stopped = true;
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<pid>-<n>", the name of one process's directory.
bool is_dir_number(std::string_view s) {
  const size_t dash = s.find('-');
  return dash != std::string_view::npos && all_digits(s.substr(0, dash)) &&
         all_digits(s.substr(dash + 1));
}

}  // namespace

bool is_output_file_path(std::string_view path) {
  const size_t a = path.rfind('/');
  if (a == std::string_view::npos || a == 0) return false;
  const std::string_view name = path.substr(a + 1);
  const size_t b = path.rfind('/', a - 1);
  const std::string_view dir = path.substr(b == std::string_view::npos ? 0 : b + 1,
                                           a - (b == std::string_view::npos ? 0 : b + 1));
  const std::string_view above =
      b == std::string_view::npos ? std::string_view() : path.substr(0, b);
  std::string_view kind;
  if (name.ends_with("-out.txt") || name.ends_with("-err.txt")) {
    if (!all_digits(name.substr(0, name.size() - 8))) return false;
    kind = "output";
  } else if (name.ends_with(".log")) {
    if (!all_digits(name.substr(0, name.size() - 4))) return false;
    kind = "jobs";
  } else {
    return false;
  }
  const std::string prefix = fmt::format("vexmoor-{}-", kind);
  if (dir.starts_with(prefix)) return is_dir_number(dir.substr(prefix.size()));
  return is_dir_number(dir) && above.ends_with(fmt::format("/vexmoor/{}", kind));
}

std::string byte_size_text(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  if (bytes < 1048576) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
}

std::string truncation_note(const SpillFile& file) {
  const std::string size = byte_size_text(file.written);
  // A file that kept nothing is named as such, never as holding the output.
  if (file.written == 0) {
    return fmt::format("\n… output truncated: it could not be kept in a file ({}) …\n",
                       file.error == ENOSPC ? std::string("the runtime folder is full")
                       : file.error != 0
                           ? std::string(std::strerror(file.error))
                           : fmt::format("this session's output files hold {} MiB already",
                                         kSpillProcessLimit >> 20));
  }
  if (file.stopped && file.error != 0) {
    return fmt::format(
        "\n… output truncated: only the first {} of it could be kept, in {} ({}) — read it in "
        "parts with read, or grep it …\n",
        size, file.path,
        file.error == ENOSPC ? std::string("the runtime folder is full")
                             : std::string(std::strerror(file.error)));
  }
  if (file.stopped) {
    return fmt::format(
        "\n… output truncated: the first {} of it are in {} — read it in parts with read, or grep "
        "it …\n",
        size, file.path);
  }
  return fmt::format(
      "\n… output truncated: all {} of it is in {} — read it in parts with read, or grep it …\n",
      size, file.path);
}

namespace {
// Length of the UTF-8 character starting with byte `b` (1 for a stray byte).
size_t char_len(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}
}  // namespace

std::string strip_escapes(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  auto skip_char = [&](size_t at) {
    return std::min(n, at + char_len(static_cast<unsigned char>(text[at])));
  };
  while (i < n) {
    char c = text[i];
    if (c != '\x1b') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (next == '[') {
      size_t j = i + 2;
      while (j < n && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j < n ? j + 1 : n;
    } else if (next == ']') {
      size_t j = i + 2;
      for (;;) {
        if (j >= n) break;
        if (text[j] == '\x07') {
          ++j;
          break;
        }
        if (text[j] == '\x1b' && j + 1 < n && text[j + 1] == '\\') {
          j += 2;
          break;
        }
        ++j;
      }
      i = j;
    } else if (next >= 0x20 && next <= 0x2F) {
      i = i + 2 < n ? skip_char(i + 2) : n;
    } else {
      i = skip_char(i + 1);
    }
  }
  return out;
}

SpillDirPaths spill_dir_paths() {
  SpillDirPaths p;
  {
    std::lock_guard lock(g_dir_mu);
    if (g_dir_state == DirState::Made) p.made = g_dir;
  }
  std::lock_guard lock(g_resolved_mu);
  p.resolved = g_resolved;
  return p;
}

void remove_spill_dir() {
  std::lock_guard lock(g_dir_mu);
  if (g_dir_state != DirState::Made) return;
  {
    std::lock_guard rlock(g_resolved_mu);
    g_resolved.clear();
  }
  core::permit::set_spill_dir_record(std::nullopt, std::nullopt);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  // Disarmed only once the files are gone: a second interrupt during the
  // removal ends the process, and the handler finishes what was begun.
  g_signal_dir_ready.store(false);
  g_dir.clear();
  g_dir_state = DirState::NotMade;
}

void remove_spill_dir_in_signal_handler() {
  if (!g_signal_dir_ready.exchange(false)) return;
  // Only system calls from here: the interrupted thread may hold any lock.
  // The directory holds plain files only, so one level is all there is.
  int fd = ::open(g_signal_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(g_signal_dir);  // a link in its place goes, its target stays
    return;
  }
  alignas(8) char buf[4096];
  // A directory read while its entries go may skip some: read it again until
  // it can be removed, a few times at most.
  for (int round = 0; round < 4; ++round) {
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // glibc's dirent64 has the kernel's linux_dirent64 layout.
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
        const char* name = d->d_name;
        bool dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dot) ::unlinkat(fd, name, 0);
        at += d->d_reclen;
      }
    }
    if (::rmdir(g_signal_dir) == 0 || errno != ENOTEMPTY) break;
  }
  ::close(fd);
}

}  // namespace vx::tools
