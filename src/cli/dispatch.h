// The command dispatcher: runs the command the options name and returns the
// process exit status.
#pragma once

#include "cli/options.h"

namespace vx::cli {

// Exit statuses of the program, in one place.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitGoalNotMet = 3,
  kExitSignIn = 4,
  kExitInterrupted = 130,
};

int dispatch_command(CliOptions options);

// Writes the whole text to standard output in one write; failures are ignored.
void write_stdout(std::string_view text);
// "vexmoor: {sentence}\n" on standard error.
void print_error(std::string_view sentence);
// The whole text on standard error; failures are ignored.
void write_stderr(std::string_view text);

}  // namespace vx::cli
