// A turn of a front end without a screen that goes on elsewhere when the provider fails it: at
// the account's plan limit, a refused key, an unknown model, a server or network still failing
// after the request's retries. When the front end's handler moved the session to another account
// or model, the same turn runs again there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ai/backend.h"
#include "ai/message.h"
#include "core/agent_session.h"
#include "core/turn/event.h"
#include "core/turn/outcome.h"

namespace vx::core {

struct LimitFailure;

// The front end's usage-limit handler: answers whether the session moved to another account
// or model. Runs on the turn's thread, between the failed run and the next.
using UsageLimitHook = std::function<bool(AgentSession&, const LimitFailure&)>;

// One turn's record of the usage limits it met. A turn that goes on after a fold is the same
// turn: it keeps its record, so the handler's per-turn bounds hold across the continuation.
struct LimitedTurn {
  UsageLimitHook hook;   // none: a usage limit fails the turn like any other failure
  bool limited = false;  // a failure was met in this turn already
};

// Runs the turn as run_agent_turn does. While it fails at the provider, the session is not
// cancelled and the hook moved the session, the turn runs again from where it stopped (no new
// text) on the session as the hook left it; `backend` must then be the backend the hook put
// in place. The handler bounds its own moves within a turn, so this ends.
[[nodiscard]] TurnOutcome run_turn_past_limits(AgentSession& s, ai::ModelBackend& backend,
                                               std::string prompt,
                                               std::vector<ai::ContentItem> attachments,
                                               const TurnEventSink& sink, LimitedTurn& turn);

}  // namespace vx::core
