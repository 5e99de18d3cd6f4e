// What a subagent started from a session inherits, and the maker of the `task` tool over it:
// records only, so that the subagent machinery need not include the session's assembly,
// which builds its tools from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crew/subagent_types.h"

namespace vx::tools {
class ReadRegistry;
}
namespace vx::core {
struct AgentSession;
class ToolProvider;
struct CrewRegistry;
namespace permit {
class ModeCell;
class AskerSlot;
}  // namespace permit
}  // namespace vx::core

namespace vx::cli {

// What a subagent started from this session inherits.
struct SubagentLaunch {
  std::string program;  // the running program
  std::string project_root;
  // The base-address override and the account it serves ("provider[/alias]").
  std::optional<std::pair<std::string, std::string>> base_override;
  std::optional<std::string> replay;
  uint64_t idle_seconds = 300;
  std::shared_ptr<core::permit::ModeCell> mode;  // the session's own
  std::shared_ptr<core::permit::AskerSlot> asker_slot;
  uint32_t depth = 1;  // of a subagent started from here
  // What the session's file tools have read: a subagent is told where to start.
  std::shared_ptr<tools::ReadRegistry> files_read;
};

// Makes the `task` tool (a core::TaskToolProvider over the front end's subagent runner) from
// its description, the session's crew, what its subagents inherit, the types it offers and
// the session itself (which outlives the tool).
using TaskToolFactory = std::function<std::shared_ptr<core::ToolProvider>(
    std::string description, std::shared_ptr<core::CrewRegistry> crew, const SubagentLaunch& launch,
    const std::vector<core::AgentType>& types, const core::AgentSession& session)>;

}  // namespace vx::cli
