// Memory recall for a turn: the remembered facts whose words match the
// person's message, and what the person changed by hand among the facts told
// earlier in the session, as one <memory> text for the model. Each fact is
// told once per session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

namespace memory {
struct MemoryHub;
}

struct AgentSession;

// The session's memory: the hub its tools, its recall and the interface share.
struct MemoryHandle {
  std::shared_ptr<memory::MemoryHub> hub;
};

// The recall text for a prompt that is not blank, or nothing. Updates the
// session's list of told facts.
std::optional<std::string> recall_memory_for_turn(AgentSession& s, std::string_view prompt);

}  // namespace vx::core
