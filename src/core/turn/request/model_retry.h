// Every step of a turn asks for one model answer here: a request that failed
// is sent again with a lower output limit, a lower effort, at the standard
// speed, or after a wait when the failure is transient, by one fixed rule.
// Usage limits and everything else go back to the caller unchanged.
#pragma once

#include "ai/backend.h"
#include "ai/effort.h"
#include "core/agent_session.h"
#include "core/turn/request/model_request.h"
#include "core/turn/event.h"

namespace vx::core {

// Runs on the caller's thread; returns when a result is final. Waits sleep
// on the session's clock in slices of at most 100 ms and end early when the
// cancel flag is set.
[[nodiscard]] RequestResult classify_and_retry_request(AgentSession& s, ai::ModelBackend& backend,
                                                       ai::Wire wire, const TurnEventSink& sink);

// The session's effort clamped to the levels its model accepts.
ai::EffortLevel session_effort(const AgentSession& s);

// The wait before retry k (from 1) of a transient failure: 5 s doubling for a
// 429, else 1 s doubling, at most four doublings and at most 60 s.
uint64_t retry_delay_seconds(bool status_429, uint32_t k);

}  // namespace vx::core
