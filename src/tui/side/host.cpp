// The side question's place in an interactive session.
#include "tui/side/host.h"

#include "core/permit/setup.h"
#include "core/permit/state.h"
#include "core/turn/side_question.h"

namespace vx::tui {

std::shared_ptr<SideThreadHost> connect_side_questions(
    App& app, core::AgentSession& session, std::shared_ptr<UiSender> ui,
    std::shared_ptr<core::WorkerLink> worker, std::shared_ptr<tools::ToolContext> tools,
    SideBackendFactory backend_factory) {
  if (!session.services.side_slot)
    session.services.side_slot = std::make_shared<core::SideQuestionSlot>();
  SideThreadState state;
  state.ui = std::move(ui);
  state.tools = std::move(tools);
  state.slot = session.services.side_slot;
  state.request_snapshot = [worker = std::move(worker)] {
    core::WorkerCommand c;
    c.kind = core::WorkerCommandKind::SideQuestion;
    return worker->send(std::move(c));
  };
  state.backend_factory = std::move(backend_factory);
  // The side thread's own permission state over the same places, rules and
  // mode as the session's: the engine is not shared between threads.
  if (const auto& permit = session.services.permit) {
    state.permit = std::make_shared<core::permit::PermitState>(core::permit::new_permit_state(
        core::PermissionMode::Ask, permit->project_root, permit->config_dir));
    if (permit->mode) state.permit->mode = permit->mode;
  }
  auto host = std::make_shared<SideThreadHost>(std::move(state));
  app.side.factory = [host] { return host->start(); };
  return host;
}

void stop_side_questions(App& app, SideThreadHost& host) {
  if (app.side.cancel) app.side.cancel->set();
  app.side.sender.reset();
  app.side.factory = nullptr;
  host.stop();
}

}  // namespace vx::tui
