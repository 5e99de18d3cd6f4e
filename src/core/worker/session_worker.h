// The interactive session's worker thread: it owns the agent session, the
// model backend and the session log while the interface runs, performs the
// interface's commands one at a time in the order sent, and answers with
// events on the interface's channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent_session.h"
#include "core/worker/types.h"
#include "platform/channel.h"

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
};

// The thread body: performs commands until the command channel is closed
// and drained or the interface has gone, then finishes the log.
WorkerOutcome session_worker(WorkerState state);

}  // namespace vx::core
