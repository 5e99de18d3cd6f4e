// The `session.goal` method: sets, resumes, clears or reports the run's
// standing goal and runs a slice of goal turns through the engine's goal
// driver (core/goal_run), with its progress as `session.progress`
// notifications: the goal set, each verdict, the turns' events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "rpc/serve/turns.h"

namespace vx::rpc {

// The result text, or the error to answer.
[[nodiscard]] std::expected<std::string, RpcError> session_goal(std::string_view params,
                                                                MethodCall& call);

}  // namespace vx::rpc
