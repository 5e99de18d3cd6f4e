// The kernel's Landlock as a wall under a child process: a ruleset that lets
// it read everything, write only where its request names, and open no TCP
// connection, built in the parent and applied by the child before exec.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vx::platform {

// What a confined child may still change. Reading and executing stay allowed
// everywhere; TCP connects and binds are refused where the kernel can tell
// them apart (Landlock ABI 4 and later).
struct Confinement {
  // Directories (with everything below) and single files that stay writable.
  // Paths that do not exist are left out.
  std::vector<std::string> writable;
  // When not empty: one of them that the child's TMPDIR names, for programs
  // that need scratch files (a compiler's) where the shared one is closed.
  std::string scratch = {};
};

// The kernel's Landlock ABI version, asked once per process; 0 when the
// kernel has none or it is switched off. Thread-safe.
[[nodiscard]] int landlock_abi();

// Tests only: answer `abi` from landlock_abi() instead of the kernel's
// version; none goes back to the kernel's. Not thread-safe against spawns.
void pretend_landlock_abi_for_tests(std::optional<int> abi);

// A ruleset descriptor (close-on-exec) for `confinement` under the given ABI
// (at least 1). Fails with a whole sentence when the kernel refuses it or a
// writable path exists but cannot be opened: the confinement asked for could
// not be built as asked.
[[nodiscard]] std::expected<UniqueFd, std::string> make_landlock_ruleset(
    const Confinement& confinement, int abi);

// In the child between fork and exec: no new privileges, then the ruleset.
// Only raw system calls, so it is safe after a vfork-style clone. 0 on
// success, else the errno of the failing call.
int apply_landlock_ruleset(int ruleset_fd);

}  // namespace vx::platform
