// The agent must not weaken its own oversight: hard bans on reading the
// system's keys, editing its configuration, the project's rule files, skills,
// workflows, subagent types and .git, and on starting the system with weaker
// permissions; and the protected-target test for shell commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

// The ban text of the first hard ban the call hits (ask and auto mode).
[[nodiscard]] std::optional<std::string> hard_ban(const PermitState& state, std::string_view tool,
                                                  const CallSubject& subject);

// True when a shell command names a protected target: it is then never
// allowed without the checker or the person.
[[nodiscard]] bool touches_protected(const PermitState& state, std::string_view rule_name,
                                     const CallSubject& subject);

// The reason to put a shell command to the person because it starts this
// system or another agent program, whose own checker would take this model's
// words for the person's; none when it runs none, or runs this system forced
// into ask mode.
[[nodiscard]] std::optional<std::string> runs_agent_program(const PermitState& state,
                                                            std::string_view command);

}  // namespace vx::core::permit
