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
#include "core/worker/state.h"
#include "core/worker/types.h"
#include "platform/channel.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// The thread body: performs commands until the command channel is closed
// and drained or the interface has gone, then finishes the log.
WorkerOutcome session_worker(WorkerState state);

}  // namespace vx::core
