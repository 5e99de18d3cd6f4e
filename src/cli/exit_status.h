// The exit statuses of the program, in one place: only the entry turns an
// error into one of them.
#pragma once

namespace vx::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitGoalNotMet = 3,
  kExitSignIn = 4,
  kExitInterrupted = 130,
};

}  // namespace vx::cli
