// The session worker's state: what the host hands the worker thread, and
// the worker's own bookkeeping across commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/agent_session.h"
#include "core/worker/types.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// WorkerCommand, WorkerCommands and WorkerOutcome live in core/worker/types.h.

// Everything the worker uses; the host keeps the session, the model slot and
// the recorder alive until the worker has been joined, and touches none of
// them meanwhile.
struct WorkerState {
  AgentSession* session = nullptr;
  WorkerModel* model = nullptr;
  session::SessionRecorder* recorder = nullptr;  // none with --no-session
  WorkerContext ctx;
  std::shared_ptr<WorkerCommands> commands;

  // The worker's own bookkeeping.
  std::optional<ModelRecord> last_model_record{};// the last `model` record written
  std::optional<std::string> schedule_mark{};    // the session whose schedules are restored
  uint64_t schedule_revision = 0;                // the list's revision last written
  uint32_t advice_highest = 0;                   // the highest /ask number seen
  uint32_t advice_baseline = 0;                  // answers at or below it are stale
  // The compactor the interface chose; ctx.compactor points here once it did.
  std::optional<CompactorConnection> compactor{};
};

// Hands an event to the interface; false when none listens (or it has gone).
inline bool send(WorkerState& w, UiEvent e) { return w.ctx.ui && w.ctx.ui->send(std::move(e)); }
inline bool notice(WorkerState& w, std::string text) {
  return send(w, UiEvent::notice(UiEvent::Kind::Notice, std::move(text)));
}

}  // namespace vx::core
