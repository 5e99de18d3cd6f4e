// Small facts about a live session that the front ends ask for: the rows of
// the context breakdown, the model's effort levels and display name, its
// tools, and the status of the provider's server-side clearing of old tool
// results. Read on the thread that owns the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "core/agent_session.h"

namespace vx::core {

struct ContextRow {
  std::string name;
  uint64_t count = 0;
  uint64_t bytes = 0;
  uint64_t tokens = 0;  // counted outright: the attachments whose data was sent
  friend bool operator==(const ContextRow&, const ContextRow&) = default;
};

// "instructions" (the system text less its named parts), one row per named
// part, then "tools"; rows with neither count nor bytes are left out.
std::vector<ContextRow> system_parts(const AgentSession& s);
// system_parts followed by the history's rows.
std::vector<ContextRow> measure_context_parts(const AgentSession& s);

// "model@account", or the model alone without an account.
std::string model_choice_text(const AgentSession& s);
// The built-in tools in their order, then the provider tools: (name, description).
std::vector<std::pair<std::string, std::string>> tool_name_list(const AgentSession& s);

struct ClearingStatus {
  uint64_t threshold = 0;
  uint64_t cleared = 0;
  uint64_t cleared_tokens = 0;
  friend bool operator==(const ClearingStatus&, const ClearingStatus&) = default;
};
// Present only for a session with a clearing threshold on an "anthropic" account.
std::optional<ClearingStatus> server_clearing_status(const AgentSession& s);

}  // namespace vx::core
