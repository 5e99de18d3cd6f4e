// The command dispatcher: runs the command the options name and returns the
// process exit status.
#pragma once

#include "cli/options.h"

namespace vx::cli {

// One of the statuses in cli/exit_status.h.
int dispatch_command(CliOptions options);

}  // namespace vx::cli
