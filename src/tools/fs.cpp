// Checked reads and safe writes. The target changes at exactly one moment:
// the rename onto it, or the in-place write.
#include "tools/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/path_parts.h"
#include "platform/text/utf8.h"
#include "tools/args.h"

namespace vx::tools {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 65536;
std::atomic<uint32_t> g_temp_counter{0};

const char* kSwappedOpen = "the file was swapped between the check and the open; it is not read";
const char* kSwappedWrite = "the file was swapped between the check and the write; it is untouched";

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string final_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

bool write_all(int fd, std::string_view bytes, off_t at, bool positioned, int& err) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = positioned ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                      at + static_cast<off_t>(done))
                           : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = w < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Extended attributes a rename may leave behind: nothing of the person's.
bool nfs4_acl_is_trivial(const std::string& path) {
  unsigned char buf[512];
  ssize_t n = ::getxattr(path.c_str(), "system.nfs4_acl", buf, sizeof buf);
  if (n <= 3) return false;
  auto be32 = [&](size_t at) {
    return (uint32_t(buf[at]) << 24) | (uint32_t(buf[at + 1]) << 16) |
           (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
  };
  size_t len = static_cast<size_t>(n);
  uint32_t count = be32(0);
  if (count == 0) return len == 4;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 16 > len) return false;
    uint32_t plen = be32(at + 12);
    size_t name_at = at + 16;
    if (plen > len - name_at) return false;
    std::string_view who(reinterpret_cast<const char*>(buf) + name_at, plen);
    if (who != "OWNER@" && who != "GROUP@" && who != "EVERYONE@") return false;
    at = name_at + ((plen + 3) / 4) * 4;
    if (at > len) return false;
  }
  return at == len;
}

// True when every extended attribute of the file would not be missed after a
// rename; false also when the list does not fit 256 bytes.
enum class Xattrs { None, Disposable, Kept };
Xattrs examine_xattrs(const std::string& path) {
  char names[256];
  ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  if (n < 0) return errno == ERANGE ? Xattrs::Kept : Xattrs::None;
  if (n == 0) return Xattrs::None;
  for (ssize_t i = 0; i < n;) {
    std::string_view name(names + i);
    i += static_cast<ssize_t>(name.size()) + 1;
    if (name.starts_with("security.") || name == "system.nfs4_dacl" || name == "system.nfs4_sacl" ||
        name == "com.apple.provenance")
      continue;
    if (name == "system.nfs4_acl" && nfs4_acl_is_trivial(path)) continue;
    return Xattrs::Kept;
  }
  return Xattrs::Disposable;
}

struct TargetFacts {
  dev_t dev;
  ino_t ino;
  nlink_t nlink;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

std::expected<WriteOutcome, FsError> rewrite_in_place(const std::string& target,
                                                      std::string_view content,
                                                      const std::string& temp,
                                                      const TargetFacts& facts) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    ::unlink(temp.c_str());
    if (e == ELOOP) return std::unexpected(fs_io(kSwappedWrite));
    return std::unexpected(fs_error_from_io(e));
  }
  platform::UniqueFd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_dev != facts.dev ||
      st.st_ino != facts.ino) {
    ::unlink(temp.c_str());
    return std::unexpected(fs_io(kSwappedWrite));
  }
  int err = 0;
  bool ok = write_all(fd, content, 0, true, err);
  if (ok && ::ftruncate(fd, static_cast<off_t>(content.size())) < 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    return std::unexpected(fs_io(fmt::format(
        "{}; the file is rewritten only part of the way, the whole new content is in {}",
        std::strerror(err), temp)));
  }
  ::unlink(temp.c_str());
  return WriteOutcome{};
}

}  // namespace

FsError fs_error_from_io(int err) {
  if (err == ENOENT) return FsError{FsErrorKind::NotFound};
  if (err == EISDIR) return FsError{FsErrorKind::IsDirectory};
  return fs_io(std::strerror(err));
}

FsError fs_io(std::string text) {
  FsError e;
  e.kind = FsErrorKind::Io;
  e.text = std::move(text);
  return e;
}

std::string fs_error_text(const FsError& e, std::string_view p) {
  switch (e.kind) {
    case FsErrorKind::NotFound:
      return fmt::format("{}: there is no such file", p);
    case FsErrorKind::IsDirectory:
      return fmt::format("{}: this is a directory", p);
    case FsErrorKind::Binary:
      return fmt::format("{}: a binary file, there is no sense in reading it", p);
    case FsErrorKind::OldNotFound:
      if (!e.nearest_line) return fmt::format("{}: the fragment `old` was not found", p);
      return fmt::format(
          "{}: the fragment `old` was not found, not even ignoring indentation, quotes and line "
          "ends; the nearest is "
          "at line {}:\n{}Compare it with `old` character by character and send `old` as the file "
          "has it",
          p, *e.nearest_line, e.nearest);
    case FsErrorKind::ReplacementCharMismatch:
      return fmt::format(
          "{}: the fragment `old` with a `\xEF\xBF\xBD` does not match the bytes of the file: the "
          "file is not in "
          "UTF-8, and that is how read shows the bytes that cannot be passed in `old`; take a "
          "fragment without a "
          "`\xEF\xBF\xBD`, or edit through bash",
          p);
    case FsErrorKind::NotRegularFile:
      return fmt::format(
          "{}: not a regular file (a device, a pipe or a socket); read, write and edit work only "
          "with regular files",
          p);
    case FsErrorKind::OldAmbiguous:
      // replace_all takes every exact occurrence; it plays no part in a near
      // match, so the model is not sent back to it.
      if (!e.near.empty())
        return fmt::format(
            "{}: the fragment `old` is not in the file as it is, and {} it matches {} places; "
            "replace_all replaces exact text only: send `old` as the file has it, with enough "
            "lines around it to pick one place",
            p, e.near, e.count);
      return fmt::format(
          "{}: the fragment `old` occurs {} times; make it more precise or pass replace_all", p,
          e.count);
    case FsErrorKind::OldEqualsNew:
      return fmt::format("{}: `old` and `new` are the same", p);
    case FsErrorKind::ChangedSinceRead:
      return fmt::format(
          "{}: the file has changed since your last read, write or edit — it was touched from the "
          "outside (a human, "
          "bash, another process); the file is untouched: read it again and repeat",
          p);
    case FsErrorKind::Io:
      return fmt::format("{}: {}", p, e.text);
  }
  return std::string(p);
}

uint64_t fingerprint_bytes(std::string_view bytes) {
  return XXH64(bytes.data(), bytes.size(), 0);
}

void ReadRegistry::record(const std::string& path, uint64_t fingerprint) {
  std::lock_guard lock(mu_);
  entries_[path] = fingerprint;
}
void ReadRegistry::forget(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_.erase(path);
}
void ReadRegistry::mark_read(const std::string& path) {
  std::lock_guard lock(mu_);
  reads_[path] = ++read_mark_;
}
std::vector<std::string> ReadRegistry::latest_reads(size_t most) const {
  std::vector<std::pair<uint64_t, const std::string*>> by_mark;
  std::lock_guard lock(mu_);
  by_mark.reserve(reads_.size());
  for (const auto& [path, mark] : reads_) by_mark.emplace_back(mark, &path);
  std::sort(by_mark.begin(), by_mark.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < by_mark.size() && i < most; ++i) out.push_back(*by_mark[i].second);
  return out;
}
std::optional<uint64_t> ReadRegistry::lookup(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::optional<platform::UniqueFd>, FsError> open_checked_file(
    const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) < 0) return std::unexpected(fs_error_from_io(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(FsError{FsErrorKind::IsDirectory});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError{FsErrorKind::NotRegularFile});
  // O_NONBLOCK: a FIFO swapped in after the check must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fs_error_from_io(errno));
  platform::UniqueFd owned(fd);
  struct stat ost;
  if (::fstat(fd, &ost) < 0) return std::unexpected(fs_error_from_io(errno));
  if (ost.st_dev != st.st_dev || !S_ISREG(ost.st_mode) || ost.st_ino != st.st_ino)
    return std::nullopt;
  ::fcntl(fd, F_SETFL, 0);
  return std::optional<platform::UniqueFd>(std::move(owned));
}

std::expected<platform::UniqueFd, FsError> open_checked_file_retry(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = open_checked_file(path);
    if (!r) return std::unexpected(r.error());
    if (*r) return std::move(**r);
  }
  return std::unexpected(fs_io(kSwappedOpen));
}

std::expected<ReadResult, FsError> read_file_checked(const std::string& path, uint64_t offset,
                                                     uint64_t limit, uint64_t cap) {
  auto fd = open_checked_file_retry(path);
  if (!fd) return std::unexpected(fd.error());
  uint64_t end =
      limit == 0 ? UINT64_MAX : (offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit);
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  struct StateGuard {
    XXH64_state_t* s;
    ~StateGuard() { XXH64_freeState(s); }
  } guard{state};
  std::vector<char> buf(kChunk);
  std::string collected;
  uint64_t seen = 0, total_bytes = 0;
  char last = '\n';
  uint64_t limit_bytes = cap > UINT64_MAX - 4 ? UINT64_MAX : cap + 4;
  for (;;) {
    ssize_t r = ::read(fd->get(), buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(fs_error_from_io(errno));
    if (r == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(r));
    if (total_bytes < 8192) {
      size_t look = static_cast<size_t>(std::min<uint64_t>(chunk.size(), 8192 - total_bytes));
      if (std::memchr(chunk.data(), 0, look)) return std::unexpected(FsError{FsErrorKind::Binary});
    }
    total_bytes += chunk.size();
    XXH64_update(state, chunk.data(), chunk.size());
    // The position just after the k-th line feed of the chunk, or none.
    auto after_lf = [&](uint64_t k) -> std::optional<size_t> {
      size_t at = 0;
      for (uint64_t i = 0; i < k; ++i) {
        const void* p = std::memchr(chunk.data() + at, '\n', chunk.size() - at);
        if (!p) return std::nullopt;
        at = static_cast<size_t>(static_cast<const char*>(p) - chunk.data()) + 1;
      }
      return at;
    };
    uint64_t lfs = static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    if (seen < end && collected.size() < limit_bytes) {
      std::optional<size_t> from = size_t{0};
      if (offset > seen) from = offset - seen <= lfs ? after_lf(offset - seen) : std::nullopt;
      if (from) {
        size_t to = chunk.size();
        if (end != UINT64_MAX && end - seen <= lfs) to = *after_lf(end - seen);
        if (to > *from) {
          size_t room = static_cast<size_t>(limit_bytes - collected.size());
          collected.append(chunk.substr(*from, std::min(to - *from, room)));
        }
      }
    }
    seen += lfs;
    last = chunk.back();
  }
  ReadResult out;
  out.text = platform::utf8_lossy(collected);
  if (out.text.size() > cap) {
    std::string_view head(out.text.data(), static_cast<size_t>(cap));
    size_t lf = head.rfind('\n');
    size_t cut;
    if (lf != std::string_view::npos) {
      cut = lf + 1;
    } else {
      cut = static_cast<size_t>(cap);
      while (cut > 0 && (static_cast<unsigned char>(out.text[cut]) & 0xC0) == 0x80) --cut;
    }
    out.text.resize(cut);
    out.clipped = true;
  }
  out.total_lines = total_bytes == 0 ? 0 : seen + (last != '\n' ? 1 : 0);
  out.fingerprint = XXH64_digest(state);
  return out;
}

std::expected<std::string, FsError> resolve_link_chain(const std::string& path) {
  std::string cur = path;
  for (int followed = 0;; ++followed) {
    char target[4096];
    ssize_t n = ::readlink(cur.c_str(), target, sizeof target);
    if (n < 0) return cur;
    if (followed == 40)
      return std::unexpected(fs_io("the chain of symbolic links is a loop or longer than 40"));
    std::string dir = parent_of(cur);
    struct stat lst, dst;
    const char* shared_link =
        "a link in a shared directory (sticky bit, writable by all) belongs to another user: "
        "nothing is written "
        "through it, just as in the kernel (fs.protected_symlinks)";
    if (::lstat(cur.c_str(), &lst) < 0 || ::stat(dir.c_str(), &dst) < 0)
      return std::unexpected(fs_io(shared_link));
    if ((dst.st_mode & S_ISVTX) && (dst.st_mode & S_IWOTH) && lst.st_uid != ::geteuid() &&
        lst.st_uid != dst.st_uid)
      return std::unexpected(fs_io(shared_link));
    std::string text(target, static_cast<size_t>(n));
    cur = text.starts_with('/') ? text : (dir == "/" ? "/" + text : dir + "/" + text);
  }
}

std::string temp_file_name(std::string_view target_name, pid_t pid, uint32_t n) {
  std::string name = platform::utf8_lossy(target_name);
  std::string suffix = fmt::format(".vexmoor-{}-{}.tmp", pid, n);
  // A long target name would push the temporary name past the 255-byte limit
  // of a file name, failing every write of such a file.
  constexpr size_t kNameMax = 255;
  if (1 + name.size() + suffix.size() > kNameMax) {
    size_t cut = kNameMax - 1 - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + suffix;
}

std::expected<WriteOutcome, FsError> safe_write_file(const std::string& path,
                                                     std::string_view content) {
  auto resolved_r = resolve_link_chain(path);
  if (!resolved_r) return std::unexpected(resolved_r.error());
  const std::string resolved = *resolved_r;
  struct stat st;
  std::optional<TargetFacts> facts;
  if (::lstat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(FsError{FsErrorKind::IsDirectory});
    if (!S_ISREG(st.st_mode)) return std::unexpected(FsError{FsErrorKind::NotRegularFile});
    facts = TargetFacts{st.st_dev, st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode};
  }
  bool created = !facts;
  std::string dir = parent_of(resolved);
  struct stat dst;
  if (::stat(dir.c_str(), &dst) < 0) {
    int e = errno;
    if (!created || e != ENOENT) return std::unexpected(FsError{FsErrorKind::NotFound});
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fs_io(fmt::format("{}: {}", dir, ec.message())));
    if (::stat(dir.c_str(), &dst) < 0) return std::unexpected(FsError{FsErrorKind::NotFound});
  }

  std::string temp;
  int tfd = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = (dir == "/" ? "/" : dir + "/") +
           temp_file_name(final_name(resolved), ::getpid(), g_temp_counter.fetch_add(1));
    tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created ? 0666 : 0600);
    if (tfd >= 0) break;
    if (errno != EEXIST) return std::unexpected(fs_error_from_io(errno));
  }
  if (tfd < 0) return std::unexpected(fs_io("every name for the temporary file is taken"));
  platform::UniqueFd tmp(tfd);
  int err = 0;
  if (!write_all(tfd, content, 0, false, err)) {
    ::unlink(temp.c_str());
    return std::unexpected(fs_error_from_io(err));
  }
  auto again = resolve_link_chain(path);
  if (!again || !paths_equal(*again, resolved)) {
    ::unlink(temp.c_str());
    return std::unexpected(
        fs_io("the symbolic link was swapped between the check and the write; nothing is written"));
  }
  WriteOutcome outcome{content.size(), fingerprint_bytes(content), created};
  auto commit_rename = [&]() -> std::expected<WriteOutcome, FsError> {
    tmp.reset();
    if (::rename(temp.c_str(), resolved.c_str()) < 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return std::unexpected(fs_error_from_io(e));
    }
    return outcome;
  };
  if (created) return commit_rename();

  // An existing file: a rename keeps only what the temporary file carries.
  bool shared_dir = (dst.st_mode & S_ISVTX) && (dst.st_mode & S_IWOTH);
  bool in_place = true;
  if (shared_dir) {
    if (facts->uid != dst.st_uid && facts->uid != ::geteuid()) {
      tmp.reset();
      ::unlink(temp.c_str());
      return std::unexpected(
          fs_io("a file in a shared directory (sticky bit, writable by all) belongs to another "
                "user: it cannot be "
                "rewritten, just as in the kernel (fs.protected_regular)"));
    }
    in_place = facts->nlink < 2;
  }
  auto do_in_place = [&]() -> std::expected<WriteOutcome, FsError> {
    tmp.reset();
    auto r = rewrite_in_place(resolved, content, temp, *facts);
    if (!r) return std::unexpected(r.error());
    return outcome;
  };
  auto copy_owner_and_mode = [&] {
    return ::fchown(tmp.get(), facts->uid, facts->gid) == 0 &&
           ::fchmod(tmp.get(), facts->mode & 0777) == 0;
  };
  if (facts->nlink == 1) {
    if (examine_xattrs(resolved) == Xattrs::Kept) return do_in_place();
    if (!copy_owner_and_mode()) return do_in_place();
    tmp.reset();
    if (::rename(temp.c_str(), resolved.c_str()) < 0) {
      int e = errno;
      if (e == EBUSY || e == EXDEV) {
        // The temporary file already holds the content; write it in place.
        return do_in_place();
      }
      ::unlink(temp.c_str());
      return std::unexpected(fs_error_from_io(e));
    }
    return outcome;
  }
  if (in_place) return do_in_place();
  (void)copy_owner_and_mode();
  return commit_rename();
}

std::expected<WriteOutcome, FsError> write_file_checked(const std::string& path,
                                                        std::string_view content,
                                                        std::optional<uint64_t> expected) {
  if (expected) {
    auto fd = open_checked_file_retry(path);
    if (fd) {
      XXH64_state_t* state = XXH64_createState();
      XXH64_reset(state, 0);
      std::vector<char> buf(kChunk);
      for (;;) {
        ssize_t r = ::read(fd->get(), buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          int e = errno;
          XXH64_freeState(state);
          return std::unexpected(fs_error_from_io(e));
        }
        if (r == 0) break;
        XXH64_update(state, buf.data(), static_cast<size_t>(r));
      }
      uint64_t digest = XXH64_digest(state);
      XXH64_freeState(state);
      if (digest != *expected) return std::unexpected(FsError{FsErrorKind::ChangedSinceRead});
    } else if (fd.error().kind != FsErrorKind::NotFound) {
      return std::unexpected(fd.error());
    }
  }
  return safe_write_file(path, content);
}

bool contains_bytes(std::string_view needle, std::string_view haystack) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool paths_equal(std::string_view a, std::string_view b) {
  return platform::paths_equal(a, b);
}

}  // namespace vx::tools
