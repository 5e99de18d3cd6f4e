#include "tui/memory/link.h"

#include "core/agent_session.h"
#include "core/memory/edits.h"
#include "core/memory/store.h"
#include "core/turn/memory_recall.h"
#include "tui/app/state.h"

namespace vx::tui {

void connect_memory(App& app, core::AgentSession& session, const std::shared_ptr<UiEvents>& ui) {
  if (!session.services.memory || !session.services.memory->hub) return;
  app.memory.hub = session.services.memory->hub;
  refresh_memory_counts(app);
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

void refresh_memory_counts(App& app) {
  if (!app.memory.hub) {
    app.memory.counts.reset();
    return;
  }
  namespace mem = core::memory;
  const mem::MemoryCounts c = mem::count_memory_facts(*app.memory.hub);
  // A memory that never held a fact has nothing to show.
  if (c.project + c.global == 0 && !c.newest) {
    app.memory.counts.reset();
    return;
  }
  Remembered& r = app.memory.counts.emplace();
  r.project = c.project;
  r.global = c.global;
  r.model = {c.writes[mem::kModelAdded], c.writes[mem::kModelChanged],
             c.writes[mem::kModelDeleted]};
  r.person = {c.writes[mem::kPersonAdded], c.writes[mem::kPersonChanged],
              c.writes[mem::kPersonDeleted]};
  if (c.newest && *c.newest > 0) r.newest = static_cast<std::uint64_t>(*c.newest);
}

}  // namespace vx::tui
