// A `!` command run for the interactive session between turns: bash in the
// working directory with the scrubbed child environment, its output and its
// status sent back as a ShellDone event.
#pragma once

#include <memory>
#include <string>

#include "tui/turn_sink.h"

namespace vx::tui {

// Output kept at most; the rest is cut with a note.
inline constexpr std::size_t kShellOutputCap = 262'144;

// The status text of a finished child: "" for exit 0, "exit code N", or
// "killed by signal N".
[[nodiscard]] std::string shell_status_text(int wait_status);

// Runs the command to its end on the calling thread (stdout and stderr
// together) and answers the event for it.
[[nodiscard]] ShellDone run_shell_command(const std::string& command);

// run_shell_command on a detached thread; the result goes to `ui`.
void run_shell_in_background(std::shared_ptr<UiEvents> ui, std::string command);

}  // namespace vx::tui
