// The JSON-RPC 2.0 server of --rpc: one session served to another program,
// one JSON object a line in each direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "core/accounts/account.h"
#include "core/agent_session.h"
#include "core/limits/limits_switch.h"
#include "core/session/goal_record.h"
#include "json/jsonw.h"
#include "rpc/serve/protocol.h"
#include "rpc/serve/run.h"

namespace vx::platform {
class EnvLookup;
}

namespace vx::rpc {

// Serves until the input ends or the session is cancelled (success), or a
// read or write fails (its error).
[[nodiscard]] std::expected<void, StreamError> run_rpc_server(
    RpcRun& run, const std::shared_ptr<RpcStreams>& streams);

}  // namespace vx::rpc
