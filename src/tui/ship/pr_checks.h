// What the checks of a pull request say, read from the git window's record:
// passed, failed, still to wait for, or nothing to wait for, each with its
// one-line reason. `/ship` waits on it before it merges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/git/pr.h"

namespace vx::tui {

struct GitWindow;

enum class PrCheckKind : std::uint8_t { Passed = 0, Failed = 1, Waiting = 2, CannotWait = 3 };

struct PrCheckVerdict {
  PrCheckKind kind = PrCheckKind::Waiting;
  std::string line;  // English; the texts in it are GitHub's and git's as they came
};

// The verdict for pull request `number` of the window's branch. Running
// checks are looked at before failed ones; skipped checks are not counted.
[[nodiscard]] PrCheckVerdict pr_checks_line(const GitWindow& w, std::uint32_t number);

// The names of the failed checks, in their order.
[[nodiscard]] std::vector<std::string> failed_check_names(
    const std::vector<core::git::PrCheck>& checks);

}  // namespace vx::tui
