// Running a program the person talks to directly (a browser sign-in, a device-code prompt):
// it shares this process's terminal, group and session, so that it can read the keyboard
// and Ctrl+C reaches it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vx::platform {

// Starts `program` (a path) with `args` and `env`, standard input, output and error shared
// with this process, in this process's group; waits for it and gives its wait status, or
// the reason it could not be started.
[[nodiscard]] std::expected<int, ProcessError> run_in_foreground(
    const std::string& program, const std::vector<std::string>& args, const Environment& env);

// A wait status as the person reads it: "exit status: 1", "signal: 9 (SIGKILL)", with
// " (core dumped)" when it did.
[[nodiscard]] std::string wait_status_text(int status);

}  // namespace vx::platform
