// The session's remembered facts as the interface reaches them: the hub's change listener
// posts MemoryChanged on the interface channel for as long as the interface runs.
#pragma once

#include <memory>

#include "tui/host/turn_sink.h"

namespace vx::core {
struct AgentSession;
}

namespace vx::tui {

struct App;

void connect_memory(App& app, core::AgentSession& session, const std::shared_ptr<UiEvents>& ui);
// The listener goes before the channel does: edits still running then tell nobody.
void disconnect_memory(App& app);
// Reads the facts' counts for the sidebar again; none without a hub or
// while no fact was ever written.
void refresh_memory_counts(App& app);

}  // namespace vx::tui
