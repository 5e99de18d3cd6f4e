// Memory recall for a turn: the remembered facts whose words match the
// person's message, and what the person changed by hand among the facts told
// earlier in the session, as one <memory> text for the model. Each fact is
// told once per conversation the model holds: the told list follows the
// history, so a resumed session knows what its history already tells.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"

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

// The facts a history's <memory> blocks told, as (scope, key) in the order
// told, with the hand changes they reported applied: a renamed or moved fact
// takes its new place, a deleted one leaves. What a history that came back
// (a resume, a rewind, a fold's kept tail) already tells is not told again.
[[nodiscard]] std::vector<std::pair<uint8_t, std::string>> told_facts_in(
    const std::vector<ai::Message>& history);

}  // namespace vx::core
