// `vexmoor self-install [--keep N]`: installs the running binary as the person's `vexmoor`
// command and says whether its directory is on PATH.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_output.h"
#include "platform/env.h"

namespace vx::cli {

[[nodiscard]] std::string_view self_install_usage();

struct SelfInstallRun {
  std::span<const std::string> words;
  const platform::EnvLookup* env = nullptr;
  std::expected<std::filesystem::path, std::string> executable;  // where this binary lies
  std::optional<std::string_view> stamp;                         // this build's stamp text
  std::filesystem::path cwd;                                     // for relative directories
};

[[nodiscard]] CommandOutput run_self_install(const SelfInstallRun& run);

// The command as the dispatcher runs it: the process environment and current directory, this
// binary and `stamp`, the build's stamp text; writes what it has to say and returns the status.
[[nodiscard]] int run_self_install_command(std::span<const std::string> words,
                                           std::string_view stamp);

// The path of the running executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace vx::cli
