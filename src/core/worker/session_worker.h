// The interactive session's worker thread: it owns the agent session, the
// model backend and the session log while the interface runs, performs the
// interface's commands one at a time in the order sent, and answers with
// events on the interface's channel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
};

// The thread body: performs commands until the command channel is closed
// and drained or the interface has gone, then finishes the log.
WorkerOutcome session_worker(WorkerState state);

}  // namespace vx::core
