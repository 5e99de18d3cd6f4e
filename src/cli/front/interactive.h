// The interactive command: `vexmoor` with no prompt runs a full-screen
// session on the terminal, and at its end tells how to resume it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace vx::cli {

// "vexmoor: the interactive mode is unavailable (REASON); use `vexmoor -p "prompt"`"
std::string interactive_unavailable_text(std::string_view reason);

// The dispatcher's interactive branch. Status 2 when the interactive mode
// cannot start (standard output is no terminal, the run cannot be
// assembled), 0 after the session ended, 1 when a restart asked for did not
// happen (a restart that happens does not return). `version` is the build's
// version text for the banner, `stamp` its build stamp.
int run_interactive_command(CliOptions options, std::string_view version, std::string_view stamp);

}  // namespace vx::cli
