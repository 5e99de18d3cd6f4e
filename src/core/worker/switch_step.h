// The switch step of the interactive road: before a turn, after a turn the
// loop ended with a switch request, and at a usage limit, it asks the limits
// switch where the session should go, asks the person first in ask mode,
// moves the session and tells the interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/worker/types.h"

namespace vx::core {

struct SwitchAnswer {
  enum class Kind : uint8_t { Nothing, Note, Switched, Gone };
  Kind kind = Kind::Nothing;
  std::string note;  // Note: a limits notice for the interface
};

SwitchAnswer switch_step(AgentSession& s, WorkerModel& model, WorkerContext& ctx);

// Keeps the account out of switches until the time (Unix seconds).
void exclude_account(WorkerContext& ctx, std::string_view account, uint64_t until);

// The worker's "now" in Unix seconds, and its usage-limit table.
uint64_t worker_now(const WorkerContext& ctx);
LimitTable& worker_limits(WorkerContext& ctx);

}  // namespace vx::core
