// The crew's listener sends each finished let-go subagent, and each line a workflow run has
// for the person, to the interface channel.
#include "tui/crew_link.h"

#include <mutex>

#include "core/crew.h"

namespace vx::tui {

CrewLink::~CrewLink() {
  if (!crew_) return;
  std::lock_guard lock(crew_->listener_mu);
  crew_->listener = nullptr;
}

std::unique_ptr<CrewLink> connect_crew(App& app, std::shared_ptr<core::CrewRegistry> crew,
                                       const std::shared_ptr<UiEvents>& ui) {
  app.crew = std::move(crew);
  if (!app.crew) return std::make_unique<CrewLink>();
  std::lock_guard lock(app.crew->listener_mu);
  app.crew->listener = [weak = std::weak_ptr<UiEvents>(ui)](const core::CrewMessage& m) {
    // Of the background progress only a todo change shows: a workflow step's sub-items are
    // mirrored into the session's list, which is laid out again.
    if (m.kind == core::CrewMessage::Kind::Progress && m.event.kind != core::TurnEventKind::Todo)
      return;
    auto events = weak.lock();
    if (!events) return;
    if (m.kind == core::CrewMessage::Kind::Progress) {
      (void)events->send(TurnProgress{m.event});
      return;
    }
    if (m.kind == core::CrewMessage::Kind::Notice) {
      (void)events->send(Notice{m.text});
      return;
    }
    if (m.kind == core::CrewMessage::Kind::WorkflowEnded) {
      (void)events->send(Relay{RelayKind::WorkflowEnded, std::nullopt, std::nullopt, {}});
      return;
    }
    const std::uint8_t state = !m.failed ? 2 : m.text == core::kStoppedByPerson ? 4 : 3;
    (void)events->send(SubagentFinished{m.name, m.text, state});
  };
  return std::make_unique<CrewLink>(app.crew);
}

}  // namespace vx::tui
