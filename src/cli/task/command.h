// The command a subagent is started with: the program again in its print-and-JSON mode,
// its arguments, working directory and the changes to its environment, built from what the
// parent session hands down.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "cli/task/launch.h"
#include "core/crew/subagent_types.h"

namespace vx::cli {

struct SubagentCommand {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::string cwd;
  // In order; no value removes the variable from the inherited environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The prompt, when it goes on standard input rather than the command line.
  std::optional<std::string> stdin_text;
};

// `provider` is the parent's own provider choice when the caller has one.
[[nodiscard]] SubagentCommand subagent_command_line(const SubagentLaunch& launch,
                                                    const core::AgentType& type,
                                                    std::string_view parent_model,
                                                    std::optional<std::string_view> provider,
                                                    std::optional<ai::EffortLevel> effort,
                                                    bool prompt_on_stdin, std::string prompt);

}  // namespace vx::cli
