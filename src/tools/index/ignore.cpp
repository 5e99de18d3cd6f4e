// The .gitignore append and the index directory's sweep: literal rules only,
// a file checked for identity before and after every step, nothing written
// once the offer was withdrawn.
#include "tools/index/ignore.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tools::index {
namespace {

using Clock = std::chrono::steady_clock;

IndexError error(IndexErrorKind kind, std::string_view text) {
  return IndexError{kind, 0, std::string(text)};
}
IndexError cancelled() {
  return error(IndexErrorKind::Interrupted, ".gitignore append cancelled");
}
IndexError system_error(int e, std::string_view what) {
  return IndexError{IndexErrorKind::Io, e, fmt::format("{}: {}", what, std::strerror(e))};
}

std::expected<void, IndexError> check_rule(std::string_view rule) {
  auto refuse = [](std::string_view text) -> std::expected<void, IndexError> {
    return std::unexpected(error(IndexErrorKind::InvalidInput, text));
  };
  bool control = false;
  for (size_t i = 0; i < rule.size();) {
    char32_t c = platform::decode_utf8_lenient(rule, i);
    control = control || c < 32 || (c >= 127 && c <= 159);
  }
  if (rule.empty() || rule.size() > kMaxIgnoreRuleBytes || rule[0] != '/' || control)
    return refuse("ignore rules must be bounded, literal and rooted");
  if (rule == "/") return refuse("unsafe path in literal ignore rule");
  std::string path;
  for (size_t i = 1; i < rule.size(); ++i) {
    char c = rule[i];
    if (c == '*' || c == '?' || c == '[' || c == ']') return refuse("ignore rule is not literal");
    if (c == '\\') {
      if (i + 1 == rule.size() ||
          std::string_view("*?[\\]").find(rule[i + 1]) == std::string_view::npos)
        return refuse("invalid escape in literal ignore rule");
      c = rule[++i];
    }
    path += c;
  }
  if (path.ends_with('/')) path.pop_back();
  if (path.empty() || path == ".gitignore") return refuse("unsafe path in literal ignore rule");
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    std::string_view part =
        std::string_view(path).substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." ||
        platform::unicode_space_before_end(part) != 0)
      return refuse("unsafe path in literal ignore rule");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

// Polls a non-blocking exclusive lock every 10 ms until the deadline.
std::expected<void, IndexError> lock_until(int fd, Clock::time_point deadline,
                                           const platform::CancelFlag& cancel) {
  for (;;) {
    if (cancel.is_set()) return std::unexpected(cancelled());
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(system_error(errno, "Locking .gitignore failed"));
    auto now = Clock::now();
    if (now >= deadline)
      return std::unexpected(error(IndexErrorKind::WouldBlock, ".gitignore lock timed out"));
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_status(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::expected<void, IndexError> acceptable(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    return std::unexpected(error(IndexErrorKind::InvalidInput,
                                 ".gitignore must be a regular, non-symlink file with one link"));
  if ((st.st_mode & 0222) == 0 || st.st_uid != ::geteuid())
    return std::unexpected(error(IndexErrorKind::PermissionDenied,
                                 ".gitignore is read-only or owned by another user"));
  return {};
}

struct OpenRoot {
  std::string canonical;
  platform::UniqueFd fd;
  struct stat st {};
};

std::expected<OpenRoot, IndexError> open_root(const std::string& root) {
  struct stat first {};
  if (::stat(root.c_str(), &first) != 0)
    return std::unexpected(system_error(errno, "Reading the project root failed"));
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (!resolved) return std::unexpected(system_error(errno, "Resolving the project root failed"));
  OpenRoot r;
  r.canonical = resolved;
  std::free(resolved);
  int fd = ::open(r.canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno, "Opening the project root failed"));
  r.fd = platform::UniqueFd(fd);
  if (::fstat(fd, &r.st) != 0)
    return std::unexpected(system_error(errno, "Reading the project root failed"));
  if (!same_file(first, r.st))
    return std::unexpected(error(IndexErrorKind::Other, "index root changed while opening it"));
  return r;
}

std::expected<void, IndexError> root_check(const OpenRoot& root) {
  struct stat st {};
  if (::lstat(root.canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !same_file(st, root.st))
    return std::unexpected(error(IndexErrorKind::Other, "index root was replaced"));
  return {};
}

// The name and the open file are the same acceptable file; its status.
std::expected<struct stat, IndexError> file_check(const OpenRoot& root, int fd) {
  if (auto r = root_check(root); !r) return std::unexpected(r.error());
  struct stat named {
  }, opened{};
  if (::fstatat(root.fd.get(), ".gitignore", &named, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(error(IndexErrorKind::Other, ".gitignore was replaced"));
  if (::fstat(fd, &opened) != 0)
    return std::unexpected(system_error(errno, "Reading .gitignore failed"));
  if (auto a = acceptable(named); !a) return std::unexpected(a.error());
  if (auto a = acceptable(opened); !a) return std::unexpected(a.error());
  if (!same_file(named, opened))
    return std::unexpected(error(IndexErrorKind::Other, ".gitignore was replaced"));
  return opened;
}

std::expected<std::string, IndexError> read_gitignore(int fd, const struct stat& st,
                                                      const platform::CancelFlag& cancel) {
  auto too_large = [] {
    return error(IndexErrorKind::InvalidInput, ".gitignore exceeds the 1 MiB read limit");
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxGitignoreBytes) return std::unexpected(too_large());
  std::string text;
  char piece[8192];
  while (text.size() <= kMaxGitignoreBytes) {
    size_t want = std::min<size_t>(sizeof piece, kMaxGitignoreBytes + 1 - text.size());
    ssize_t n = ::pread(fd, piece, want, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error(errno, "Reading .gitignore failed"));
    if (n == 0) break;
    text.append(piece, static_cast<size_t>(n));
    if (cancel.is_set()) return std::unexpected(cancelled());
  }
  if (text.size() > kMaxGitignoreBytes) return std::unexpected(too_large());
  if (text.find('\0') != std::string::npos)
    return std::unexpected(
        error(IndexErrorKind::InvalidInput, ".gitignore must be UTF-8 text, not UTF-16 or binary"));
  if (!platform::utf8_is_valid(text))
    return std::unexpected(error(IndexErrorKind::InvalidInput, ".gitignore is not UTF-8"));
  return text;
}

// The text to append: the rules not already in force (a '!' line undoes
// what came before it), in the file's own line-end style.
std::pair<std::string, uint32_t> plan_append(std::string_view text,
                                             const std::vector<std::string>& rules) {
  std::vector<bool> present(rules.size(), false);
  std::string_view body = text;
  if (body.ends_with("\r\n"))
    body.remove_suffix(2);
  else if (body.ends_with('\n'))
    body.remove_suffix(1);
  for (size_t start = 0; !text.empty();) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    if (line.starts_with('!')) present.assign(rules.size(), false);
    for (size_t i = 0; i < rules.size(); ++i) present[i] = present[i] || line == rules[i];
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  size_t last_nl = text.rfind('\n');
  std::string_view end =
      last_nl != std::string_view::npos && last_nl > 0 && text[last_nl - 1] == '\r' ? "\r\n" : "\n";
  std::vector<std::string_view> add;
  for (size_t i = 0; i < rules.size(); ++i) {
    bool seen = present[i];
    for (std::string_view a : add) seen = seen || a == rules[i];
    if (!seen) add.push_back(rules[i]);
  }
  if (add.empty()) return {{}, 0};
  bool unterminated = !text.empty() && !text.ends_with('\n');
  std::string out;
  if (unterminated) out += end;
  for (size_t i = 0; i < add.size(); ++i) {
    out += add[i];
    if (!(unterminated && i + 1 == add.size())) out += end;
  }
  return {out, static_cast<uint32_t>(add.size())};
}

std::expected<void, IndexError> write_all(int fd, std::string_view text, bool created) {
  size_t done = 0;
  auto failed = [&](int e) {
    return IndexError{
        IndexErrorKind::Io, e,
        fmt::format(".gitignore append/sync failed after {} appended bytes (created: {}); "
                    "partial changes may remain; no rollback was attempted: {}",
                    done, created, std::strerror(e))};
  };
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failed(errno));
    if (n == 0) return std::unexpected(failed(EIO));
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(failed(errno));
  return {};
}

}  // namespace

std::expected<uint32_t, IndexError> append_gitignore(const std::string& root,
                                                     const std::vector<std::string>& rules,
                                                     const platform::CancelFlag& cancel,
                                                     const std::function<bool()>& authorize) {
  if (cancel.is_set()) return std::unexpected(cancelled());
  if (rules.size() > kMaxIgnoreRules)
    return std::unexpected(
        error(IndexErrorKind::InvalidInput, "at most five ignore rules may be appended"));
  if (rules.empty()) return 0;
  for (const std::string& rule : rules)
    if (auto ok = check_rule(rule); !ok) return std::unexpected(ok.error());
  auto deadline = Clock::now() + std::chrono::seconds(2);
  if (cancel.is_set()) return std::unexpected(cancelled());

  auto dir = open_root(root);
  if (!dir) return std::unexpected(dir.error());
  if (auto locked = lock_until(dir->fd.get(), deadline, cancel); !locked)
    return std::unexpected(locked.error());
  if (auto r = root_check(*dir); !r) return std::unexpected(r.error());

  struct stat named {};
  platform::UniqueFd file;
  struct stat remembered {};
  std::string text;
  if (::fstatat(dir->fd.get(), ".gitignore", &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto a = acceptable(named); !a) return std::unexpected(a.error());
    int fd = ::openat(dir->fd.get(), ".gitignore",
                      O_RDWR | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno, "Opening .gitignore failed"));
    file = platform::UniqueFd(fd);
    if (auto c = file_check(*dir, fd); !c) return std::unexpected(c.error());
    if (auto locked = lock_until(fd, deadline, cancel); !locked)
      return std::unexpected(locked.error());
    auto checked = file_check(*dir, fd);
    if (!checked) return std::unexpected(checked.error());
    remembered = *checked;
    auto read = read_gitignore(fd, remembered, cancel);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  } else if (errno != ENOENT) {
    return std::unexpected(system_error(errno, "Reading .gitignore failed"));
  }

  auto [appended, count] = plan_append(text, rules);
  if (count == 0) return 0;

  if (file.valid()) {
    auto checked = file_check(*dir, file.get());
    if (!checked) return std::unexpected(checked.error());
    if (!same_status(*checked, remembered))
      return std::unexpected(error(IndexErrorKind::Other, ".gitignore changed while it was read"));
  } else {
    if (auto r = root_check(*dir); !r) return std::unexpected(r.error());
    if (::fstatat(dir->fd.get(), ".gitignore", &named, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      return std::unexpected(
          error(IndexErrorKind::Other, ".gitignore appeared before authorization"));
  }
  if (cancel.is_set() || !authorize()) return std::unexpected(cancelled());

  bool created = !file.valid();
  if (created) {
    int fd = ::openat(dir->fd.get(), ".gitignore",
                      O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
      int e = errno;
      return std::unexpected(IndexError{
          IndexErrorKind::Io, e, fmt::format(".gitignore creation failed: {}", std::strerror(e))});
    }
    file = platform::UniqueFd(fd);
  }
  if (auto w = write_all(file.get(), appended, created); !w) return std::unexpected(w.error());
  return count;
}

void sweep_index_files(const std::filesystem::path& index_dir, struct timespec now) {
  DIR* d = ::opendir(index_dir.c_str());
  if (!d) return;
  const std::filesystem::path current = index_dir / kIndexFileName;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    int64_t max_age = 0;
    if (name.size() > 6 && name.starts_with("index.v") && name.ends_with(".tmp"))
      max_age = 86400;
    else if ((name.size() > 6 && name.starts_with("index.v") && name.ends_with(".bin")) ||
             name == "index.bin")
      max_age = 2592000;
    else
      continue;
    std::filesystem::path path = index_dir / std::string(name);
    if (path == current) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Age in whole nanoseconds: exactly the maximum age is kept.
    __int128 age = (__int128(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                   (now.tv_nsec - st.st_mtim.tv_nsec);
    if (age > __int128(max_age) * 1'000'000'000) (void)::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace vx::tools::index
