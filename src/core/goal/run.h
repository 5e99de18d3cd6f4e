// The goal turn driver of the front ends without a screen (print, JSON lines,
// JSON-RPC): each goal turn is one agent turn under the goal (with the
// continuation turns a fold adds), retried after a passing provider failure
// along the goal's waits, then judged by the goal round (core/goal_round) and
// decided by the goal's driver (core/goal_drive). The first goal turn carries
// the goal prompt; every later one the continuation note.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/message.h"
#include "core/agent_session.h"
#include "core/goal/goal.h"
#include "core/session/goal_record.h"
#include "core/turn/event.h"
#include "core/turn/limit_rerun.h"

namespace vx::core {

// The caller's hooks; all run on the driver's thread. Only `sink` is required.
struct GoalTurnHooks {
  TurnEventSink sink;
  // After each judged goal turn, with the goal as it stands before the
  // judgement is applied (its time ran already counted).
  std::function<void(const session::GoalRound&, const session::GoalState&)> on_judged;
  // Folds the conversation: `request` is the fill the turn left in the
  // session, or -1 when the window overflowed and the turn failed. Answers
  // whether the conversation was folded. Without it no fold happens and the
  // session's fold request stays for the caller.
  std::function<bool(AgentSession&, int64_t request)> on_compact;
  // After goal_drive applied its decision, with the goal as it now stands.
  std::function<void(const session::GoalState&)> after_turn;
  // A turn that failed at a usage limit: answers whether the session moved
  // to another account or model, in which case the same turn runs again
  // there (run_turn_past_limits). Without it a usage limit is a failure.
  UsageLimitHook on_usage_limit;
};

// The message that started the run: it follows the goal's text on the first
// goal turn of a new goal, or the continuation note of a resumed one.
struct GoalPrompt {
  std::string text;
  std::vector<ai::ContentItem> attachments;
};

// Runs goal turns on the calling thread while the goal is running and fewer
// than `max_turns` ran in this call (0 runs none); leaves the outcome in
// `goal` (state, stop, reason, turns done, time ran, trail).
void run_goal_turns(AgentSession& s, ai::ModelBackend& backend, session::GoalState& goal,
                    GoalPrompt prompt, uint32_t max_turns, const GoalTurnHooks& hooks);

}  // namespace vx::core
