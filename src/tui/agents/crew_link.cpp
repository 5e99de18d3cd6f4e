// The crew's listener sends each finished let-go subagent, and each line a workflow run has
// for the person, to the interface channel.
#include "tui/agents/crew_link.h"

#include <mutex>

#include "core/crew/crew.h"

namespace vx::tui {

CrewLink::~CrewLink() {
  if (!crew_) return;
  std::lock_guard lock(crew_->listener_mu);
  crew_->listener = nullptr;
}

std::unique_ptr<CrewLink> connect_crew(App& app, std::shared_ptr<core::CrewRegistry> crew,
                                       const std::shared_ptr<UiEvents>& ui) {
  app.agents.crew = std::move(crew);
  if (!app.agents.crew) return std::make_unique<CrewLink>();
  std::lock_guard lock(app.agents.crew->listener_mu);
  app.agents.crew->listener = [weak = std::weak_ptr<UiEvents>(ui)](const core::CrewMessage& m) {
    auto events = weak.lock();
    if (!events) return;
    if (m.kind == core::CrewMessage::Kind::Progress) {
      // A todo change lays the session's list out again (a workflow step's sub-items are
      // mirrored into it); every other event is a step of the let-go subagent's own.
      if (m.event.kind == core::TurnEventKind::Todo)
        (void)events->send(TurnProgress{m.event});
      else
        (void)events->send(SubagentStep{m.name, m.event});
      return;
    }
    if (m.kind == core::CrewMessage::Kind::Notice) {
      (void)events->send(Notice{m.text});
      return;
    }
    // A step's status line belongs to the run's live view, not to the transcript.
    if (m.kind == core::CrewMessage::Kind::Status) return;
    if (m.kind == core::CrewMessage::Kind::Started) {
      (void)events->send(StepSubagentStarted{m.name, m.type, m.title, m.text});
      return;
    }
    if (m.kind == core::CrewMessage::Kind::WorkflowEnded) {
      (void)events->send(Relay{RelayKind::WorkflowEnded, std::nullopt, std::nullopt, {}});
      return;
    }
    const std::uint8_t state = !m.failed ? 2 : m.text == core::kStoppedByPerson ? 4 : 3;
    (void)events->send(SubagentFinished{m.name, m.text, state});
  };
  return std::make_unique<CrewLink>(app.agents.crew);
}

}  // namespace vx::tui
