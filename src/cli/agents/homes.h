// Small helpers the readers of the outside agent programs' homes share. The Claude Code
// slots are in cli/claude_home, the Codex homes, profiles and settings in cli/codex_context.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace vx::cli {

// A variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> env_nonempty(const platform::EnvLookup& env,
                                                      std::string_view name);

// The version of `claude` last reported in this process; none until a bridge reports one.
[[nodiscard]] std::optional<std::string> claude_program_version();

}  // namespace vx::cli
