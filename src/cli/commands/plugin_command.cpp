// Hands the words to `vexmoor-plugc` and passes its status on.
#include "cli/commands/plugin_command.h"

#include <errno.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>

#include "cli/restart/restart.h"
#include "cli/std_writes.h"
#include "core/child_env.h"
#include "platform/foreground_run.h"
#include "platform/program_path.h"

namespace vx::cli {
namespace {

constexpr std::string_view kPlugc = "vexmoor-plugc";

}  // namespace

std::string plugin_program(const std::optional<std::string>& own_program) {
  if (own_program) {
    const std::filesystem::path dir = std::filesystem::path(*own_program).parent_path();
    if (!dir.empty()) {
      const std::filesystem::path beside = dir / kPlugc;
      std::error_code ec;
      if (std::filesystem::exists(beside, ec)) return beside.string();
    }
  }
  return std::string(kPlugc);
}

int run_plugin_command(std::span<const std::string> words) {
  const std::string program = plugin_program(own_program_path());
  platform::Environment env = platform::Environment::of_process();
  core::scrub_provider_env(env);
  std::string error;
  std::optional<int> status;
  // A bare name is looked up on PATH here, since the starter takes a path.
  std::optional<std::string> path = program;
  if (program.find('/') == std::string::npos) {
    const std::optional<std::string> path_value = env.get("PATH");
    path = platform::find_in_path(
        program, path_value ? std::optional<std::string_view>(*path_value) : std::nullopt);
  }
  if (!path) {
    error = std::strerror(ENOENT);
  } else {
    auto ran = platform::run_in_foreground(*path, {words.begin(), words.end()}, env);
    if (ran)
      status = *ran;
    else
      error = ran.error().message;
  }
  if (!status) {
    write_stderr(
        fmt::format("vexmoor: `{}` will not start: {}\n"
                    "the plugin author's commands live in `vexmoor-plugc`, beside `vexmoor`\n",
                    program, error));
    return 2;
  }
  if (platform::exited_normally(*status)) return platform::exit_code(*status);
  return 1;
}

}  // namespace vx::cli
