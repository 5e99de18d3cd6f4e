// `vexmoor doctor`: the person's own outside agent programs (Claude Code, `agy`, `muse`)
// and the builds of this program kept in the versions directory. Everything, errors
// included, goes to standard output.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_output.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] std::string_view doctor_usage();

// `landlock_abi`: the kernel's Landlock version (platform::landlock_abi); at 0
// the report begins with one line saying that read-only commands run bare.
[[nodiscard]] CommandOutput run_doctor(std::span<const std::string> words,
                                       const platform::EnvLookup& env,
                                       const std::filesystem::path& cwd, int landlock_abi);

// The command as the dispatcher runs it, over the process environment and current directory.
[[nodiscard]] int run_doctor_command(std::span<const std::string> words);

}  // namespace vx::cli
