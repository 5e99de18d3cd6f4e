// The dispatcher's --rpc branch: one assembled session served over standard
// input and output.
#pragma once

#include "cli/options.h"

namespace vx::cli {

// 0 at the end of input, 1 after a read or write error, 2 when the run could
// not be set up, 130 after an interrupt.
int run_rpc_command(const CliOptions& options);

}  // namespace vx::cli
