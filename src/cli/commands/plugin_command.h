// The `plugin` command: the plugin author's commands live in a program of
// their own, `vexmoor-plugc`, which this one starts and waits for.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace vx::cli {

// The program to start: `vexmoor-plugc` beside `own_program` when that file
// exists there, else the bare name, looked up on PATH when it is started.
[[nodiscard]] std::string plugin_program(const std::optional<std::string>& own_program);

// Runs `vexmoor-plugc` with the words on this terminal; its exit code is the
// status, 1 when a signal ended it, 2 when it could not be started.
int run_plugin_command(std::span<const std::string> words);

}  // namespace vx::cli
