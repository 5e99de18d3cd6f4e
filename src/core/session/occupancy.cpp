// The checkout occupancy registry.
#include "core/session/occupancy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/session/fileio.h"
#include "core/session/store.h"
#include "platform/check.h"
#include "platform/text/strings.h"

namespace vx::core::session {

namespace {

SessionError nonregular() {
  return SessionError{SessionErrorKind::InvalidData,
                      "occupancy storage contains a symlink or nonregular entry"};
}

std::expected<void, SessionError> ensure_occupancy_dir(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(sys_error(path, errno));
    VX_TRY_VOID(make_private_dirs(path));
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(sys_error(path, errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(nonregular());
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::expected<platform::UniqueFd, SessionError> open_existing_regular(const std::string& path) {
  struct stat before, open_st, after;
  if (::lstat(path.c_str(), &before) != 0) return std::unexpected(sys_error(path, errno));
  if (!S_ISREG(before.st_mode)) return std::unexpected(nonregular());
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_RDWR | O_NOFOLLOW));
  if (!fd) return std::unexpected(sys_error(path, errno));
  if (::fstat(fd.get(), &open_st) != 0) return std::unexpected(sys_error(path, errno));
  if (::lstat(path.c_str(), &after) != 0) return std::unexpected(sys_error(path, errno));
  if (!S_ISREG(open_st.st_mode) || !S_ISREG(after.st_mode) || !same_file(before, open_st) ||
      !same_file(open_st, after))
    return std::unexpected(nonregular());
  return fd;
}

// A second open file description must not be able to take a lock the first
// holds; where it can, liveness by lock cannot work.
std::expected<void, SessionError> verify_independent_lock(const std::string& path, int locked) {
  platform::UniqueFd again = VX_TRY(open_existing_regular(path));
  struct stat a, b;
  if (::fstat(again.get(), &a) != 0 || ::fstat(locked, &b) != 0 || !same_file(a, b))
    return std::unexpected(nonregular());
  if (::flock(again.get(), LOCK_EX | LOCK_NB) == 0)
    return std::unexpected(SessionError{SessionErrorKind::Other,
                                        "filesystem does not enforce independent occupancy locks"});
  if (errno != EWOULDBLOCK) return std::unexpected(sys_error(path, errno));
  return {};
}

std::string_view group_of(std::string_view stem) {
  return stem.substr(0, stem.find('.'));
}

std::optional<uint32_t> holder_of(std::string_view stem) {
  size_t dot = stem.find('.');
  std::string_view rest = dot == std::string_view::npos ? stem : stem.substr(dot + 1);
  rest = rest.substr(0, rest.find('-'));
  // At most ten digits after the sign, leading zeros included.
  if (rest.size() > (rest.starts_with('+') ? 11 : 10)) return std::nullopt;
  auto v = platform::parse_plus_decimal(rest, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

struct Scan {
  std::set<std::string> groups;
  std::optional<std::string> parent_group;
};

std::expected<Scan, SessionError> scan_occupancy_slots(const std::string& dir,
                                                       std::optional<pid_t> parent) {
  Scan out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(sys_error(dir, errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& name : names) {
    const std::string path = join_path(dir, name);
    platform::UniqueFd fd = VX_TRY(open_existing_regular(path));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      fd.reset();
      if (::unlink(path.c_str()) != 0) return std::unexpected(sys_error(path, errno));
      continue;
    }
    if (errno != EWOULDBLOCK) return std::unexpected(sys_error(path, errno));
    std::string_view stem = name;
    if (stem.ends_with(".lock")) stem.remove_suffix(5);
    if (!is_valid_utf8(stem)) return std::unexpected(nonregular());
    out.groups.emplace(group_of(stem));
    if (parent && holder_of(stem) == static_cast<uint32_t>(*parent))
      out.parent_group = std::string(group_of(stem));
  }
  return out;
}

std::atomic<uint64_t> slot_counter{0};

std::expected<std::pair<std::string, platform::UniqueFd>, SessionError> create_occupancy_slot(
    const std::string& dir, const std::optional<std::string>& group) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string name = fmt::format("{}-{}-{}", ::getpid(), ns < 0 ? 0 : ns, slot_counter++);
    if (group) name = *group + "." + name;
    name += ".lock";
    const std::string path = join_path(dir, name);
    platform::UniqueFd fd(open_cloexec(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (fd) return std::make_pair(path, std::move(fd));
    if (errno != EEXIST) return std::unexpected(sys_error(path, errno));
  }
  return std::unexpected(
      SessionError{SessionErrorKind::AlreadyExists, "cannot create a unique occupancy slot"});
}

std::expected<OccupancyHold, SessionError> register_under_gate(const std::string& registry,
                                                               std::optional<pid_t> parent) {
  const std::string slots = join_path(registry, "sessions");
  VX_TRY_VOID(ensure_occupancy_dir(slots));
  Scan scan = VX_TRY(scan_occupancy_slots(slots, parent));
  auto [path, fd] = VX_TRY(create_occupancy_slot(slots, scan.parent_group));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected(
          SessionError{SessionErrorKind::Other, "new occupancy slot is already locked"});
    return std::unexpected(sys_error(path, errno));
  }
  VX_TRY_VOID(verify_independent_lock(path, fd.get()));
  OccupancyHold hold;
  hold.others = static_cast<unsigned>(scan.groups.size()) - (scan.parent_group ? 1 : 0);
  hold.slot = std::move(fd);
  return hold;
}

}  // namespace

void release_flock_fd(platform::UniqueFd& fd) {
  if (!fd) return;
  (void)::flock(fd.get(), LOCK_UN);
  fd.reset();
}

std::expected<OccupancyHold, SessionError> occupancy_register(const std::string& git_dir,
                                                              std::optional<pid_t> parent) {
  const std::string registry = join_path(git_dir, "vexmoor");
  VX_TRY_VOID(ensure_occupancy_dir(registry));
  const std::string gate_path = join_path(registry, "sessions.lock");
  platform::UniqueFd gate(open_cloexec(gate_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  if (!gate) {
    if (errno != EEXIST) return std::unexpected(sys_error(gate_path, errno));
    gate = VX_TRY(open_existing_regular(gate_path));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(2);
  for (;;) {
    if (::flock(gate.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(sys_error(gate_path, errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(
          SessionError{SessionErrorKind::WouldBlock,
                       "another vexmoor is registering a session; occupancy gate timed out"});
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), deadline - now));
  }
  auto result = [&]() -> std::expected<OccupancyHold, SessionError> {
    VX_TRY_VOID(verify_independent_lock(gate_path, gate.get()));
    return register_under_gate(registry, parent);
  }();
  release_flock_fd(gate);
  return result;
}

}  // namespace vx::core::session
