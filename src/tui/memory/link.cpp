#include "tui/memory/link.h"

#include "core/agent_session.h"
#include "core/memory/store.h"
#include "core/turn/memory_recall.h"
#include "tui/app/state.h"

namespace vx::tui {

void connect_memory(App& app, core::AgentSession& session, const std::shared_ptr<UiEvents>& ui) {
  if (!session.services.memory || !session.services.memory->hub) return;
  app.memory.hub = session.services.memory->hub;
  std::weak_ptr<UiEvents> channel = ui;
  std::lock_guard lock(app.memory.hub->listener_mutex);
  app.memory.hub->listener = [channel] {
    if (auto to = channel.lock()) (void)to->send(UiEvent{MemoryChanged{}});
  };
}

void disconnect_memory(App& app) {
  if (!app.memory.hub) return;
  std::lock_guard lock(app.memory.hub->listener_mutex);
  app.memory.hub->listener = nullptr;
}

}  // namespace vx::tui
