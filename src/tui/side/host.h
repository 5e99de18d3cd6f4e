// The side question's place in an interactive session: the slot the turn
// publishes its requests to, the permission state its tool calls are decided
// with, and the factory the App starts the side thread with.
#pragma once

#include <memory>

#include "core/agent_session.h"
#include "core/worker/link.h"
#include "core/worker/types.h"
#include "tui/side/question.h"
#include "tui/app/state.h"

namespace vx::tui {

// Before the worker starts: gives the session its slot and the App its
// factory. The host keeps the result and stops it when the session ends.
[[nodiscard]] std::shared_ptr<SideThreadHost> connect_side_questions(
    App& app, core::AgentSession& session, std::shared_ptr<UiSender> ui,
    std::shared_ptr<core::WorkerLink> worker, std::shared_ptr<tools::ToolContext> tools,
    SideBackendFactory backend_factory);

// A running answer is cut and the thread joined.
void stop_side_questions(App& app, SideThreadHost& host);

}  // namespace vx::tui
