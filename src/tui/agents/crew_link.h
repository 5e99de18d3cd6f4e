// The interface's hold on the session's crew: the App reaches it for /agents and the let-go
// key, and the crew's listener tells the interface when a let-go subagent ends.
#pragma once

#include <memory>

#include "tui/app/state.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// Takes the listener off when the interface goes; the crew's subagents left in the background
// are stopped by the session's end (its closing flag).
class CrewLink {
 public:
  CrewLink() = default;
  explicit CrewLink(std::shared_ptr<core::CrewRegistry> crew) : crew_(std::move(crew)) {}
  CrewLink(const CrewLink&) = delete;
  CrewLink& operator=(const CrewLink&) = delete;
  ~CrewLink();

 private:
  std::shared_ptr<core::CrewRegistry> crew_;
};

[[nodiscard]] std::unique_ptr<CrewLink> connect_crew(App& app,
                                                     std::shared_ptr<core::CrewRegistry> crew,
                                                     const std::shared_ptr<UiEvents>& ui);

}  // namespace vx::tui
