// Landlock through its three system calls. The constants are the kernel's
// stable interface, spelled out here so that an older kernel header on the
// build machine does not cap what a newer kernel can enforce.
#include "platform/landlock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/check.h"

namespace vx::platform {
namespace {

#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif

constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kAbi1Rights = (1ull << 13) - 1;  // execute .. make_sym
constexpr uint64_t kRefer = 1ull << 13;             // ABI 2
constexpr uint64_t kTruncate = 1ull << 14;          // ABI 3
constexpr uint64_t kNetBindTcp = 1ull << 0;         // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;      // ABI 4

struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
};

struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

std::atomic<int> g_pretend{-1};

int ask_kernel() {
  long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return v > 0 ? static_cast<int>(v) : 0;
}

std::string refusal(std::string_view what, int e) {
  return fmt::format("The kernel refused the read-only ruleset ({}: {}).", what, std::strerror(e));
}

std::expected<void, std::string> add_path(int ruleset, int fd, uint64_t access) {
  PathBeneathAttr attr{access, fd};
  if (::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &attr, 0) != 0)
    return std::unexpected(refusal("a path rule", errno));
  return {};
}

}  // namespace

int landlock_abi() {
  if (int p = g_pretend.load(std::memory_order_relaxed); p >= 0) return p;
  static const int abi = ask_kernel();
  return abi;
}

void pretend_landlock_abi_for_tests(std::optional<int> abi) {
  g_pretend.store(abi ? *abi : -1, std::memory_order_relaxed);
}

std::expected<UniqueFd, std::string> make_landlock_ruleset(const Confinement& confinement,
                                                           int abi) {
  RulesetAttr attr;
  attr.handled_access_fs = kAbi1Rights;
  if (abi >= 2) attr.handled_access_fs |= kRefer;
  if (abi >= 3) attr.handled_access_fs |= kTruncate;
  // With net rights handled and no port allowed, every TCP connect and bind fails.
  if (abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  const size_t size = abi >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
  long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (fd < 0) return std::unexpected(refusal("creating it", errno));
  UniqueFd ruleset(static_cast<int>(fd));

  UniqueFd root(::open("/", O_PATH | O_CLOEXEC | O_DIRECTORY));
  if (!root) return std::unexpected(refusal("opening /", errno));
  VX_TRY_VOID(add_path(ruleset.get(), root.get(), kReadFile | kReadDir | kExecute));

  const uint64_t file_rights =
      (kExecute | kWriteFile | kReadFile | kTruncate) & attr.handled_access_fs;
  for (const std::string& path : confinement.writable) {
    UniqueFd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!at) {
      if (errno == ENOENT) continue;
      return std::unexpected(
          fmt::format("The writable place {} of the read-only ruleset cannot "
                      "be opened: {}.",
                      path, std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return std::unexpected(refusal("reading a path", errno));
    // The kernel takes only file rights on a rule for a single file.
    VX_TRY_VOID(add_path(ruleset.get(), at.get(),
                         S_ISDIR(st.st_mode) ? attr.handled_access_fs : file_rights));
  }
  return ruleset;
}

int apply_landlock_ruleset(int ruleset_fd) {
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0) return errno;
  return 0;
}

}  // namespace vx::platform
