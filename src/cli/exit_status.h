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
  // The interface, ended by a signal: this plus the signal's number, as the
  // shell reports a process the signal ended.
  kExitBySignal = 128,
};

}  // namespace vx::cli
