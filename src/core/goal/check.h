// The seam through which a goal round runs the goal's check command: the
// engine names what to run, the tools layer runs it in the shell (with the
// build slot's status file) and gives back what the command did.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/session/goal_record.h"
#include "platform/env.h"

namespace vx::core {

struct GoalCheckRequest {
  std::string command;
  std::string cwd;
  std::chrono::seconds limit{1800};  // time in line for the build slot does not count
  std::function<bool()> cancelled;
  // Where the command's status file is made; none: the command runs without one.
  std::optional<std::filesystem::path> status_dir;
};

struct CheckRun {
  session::GoalCheckOutcome outcome;
  bool cancelled = false;
};

// Implemented by the tools layer; runs on the caller's thread until the
// command ends. Nothing here fails: a command that cannot start is an outcome
// with no exit code and the reason as its tail.
class GoalCheckRunner {
 public:
  virtual ~GoalCheckRunner() = default;
  [[nodiscard]] virtual CheckRun run(const GoalCheckRequest& request) = 0;
};

// `goal-status` in the data directory ($XDG_DATA_HOME/vexmoor, else
// ~/.local/share/vexmoor); none when neither is set.
std::optional<std::filesystem::path> goal_status_dir(const platform::EnvLookup& env);

}  // namespace vx::core
