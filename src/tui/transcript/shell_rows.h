// The rows of a shell command the person ran with `!`, drawn alike when it ends and when a
// resumed session shows it again.
#pragma once

#include <cstdint>
#include <string_view>

#include "tui/app/state.h"

namespace vx::tui {

// The row kind of a command that ended with this status: 0 it succeeded (the status is
// empty), 1 it exited non-zero ("exit code N"), 2 it could not end on its own.
[[nodiscard]] std::uint8_t shell_row_kind(std::string_view status);

// The command's row and what it printed: "$ " and the command's first line, a failure as
// the mild "! " row or the error's "× " row with its status beside; then the head of a good
// run's output or the tail of a failed one's. The transcript window gets the command's
// output with its status.
// `lines_left_out`: the lines a cut output's text leaves out, where the run counted them.
void push_shell_result(App& app, std::string_view command, std::string_view output,
                       std::string_view status, std::uint64_t lines_left_out = 0);

}  // namespace vx::tui
