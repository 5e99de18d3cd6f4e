// The goal's check command and the build slot: the check runs in the shell
// with the child environment, every `cargo xtask ci` and `cargo xtask budgets`
// in it gets `--wait`, and a fresh status file (VEXMOOR_STEP_STATUS) lets the
// project's build tool say "waiting for slot" while it stands in line; that
// time is reported apart and does not count toward the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_command.h"
#include "core/goal/check.h"

namespace vx::tools {

// The watch over one status file during one command. Used only by the
// runner's wait loop on the command's thread.
struct SlotWatch {
  std::filesystem::path path;
  std::optional<std::chrono::steady_clock::time_point> last_poll;
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  std::chrono::nanoseconds queued{0};
  bool waiting = false;
};

// The file's text, after leading white space, begins with "waiting for slot".
bool status_says_waiting(std::string_view text);

// True while the command waits for a build slot; reads the file at most once
// per 200 ms and never blocks.
bool poll_build_slot(SlotWatch& watch, std::chrono::steady_clock::time_point now);

using core::add_wait_flag;
using core::find_build_command;

// FNV-1a over the code's 8 bytes and the text, ASCII digits left out.
uint64_t check_fingerprint(int64_t code, std::string_view text);

// Runs the goal's check; see core::GoalCheckRunner.
core::CheckRun run_goal_check(const core::GoalCheckRequest& request);

class ShellGoalCheckRunner final : public core::GoalCheckRunner {
 public:
  core::CheckRun run(const core::GoalCheckRequest& request) override {
    return run_goal_check(request);
  }
};

}  // namespace vx::tools
