// The goal turn driver of the front ends without a screen (print, JSON lines,
// JSON-RPC): each goal turn is one agent turn under the goal (with the
// continuation turns a fold adds) and its judgement. A check command decides
// when the goal has one; without one the working model's own closing line
// `GOAL: done` stands in for a judge model. `GOAL: blocked …` stops the goal
// as impossible. The turns and minutes ceilings stop it; a failed turn pauses
// it with the failure, an interrupt pauses it as interrupted.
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
#include "core/goal.h"
#include "core/session/goal_record.h"
#include "core/turn/event.h"
#include "core/turn/limit_rerun.h"

namespace vx::core {

// The agent's closing marker: none, done, or blocked with a reason.
struct GoalMarker {
  bool done = false;
  std::optional<std::string> blocked;  // the reason ("no reason given" when empty)
};
// Reads the last non-blank line of a final message.
[[nodiscard]] GoalMarker read_goal_marker(std::string_view final_message);

// The caller's hooks; all run on the driver's thread. Only `sink` is required.
struct GoalTurnHooks {
  TurnEventSink sink;
  // After each judged goal turn, with the goal as it stands before the
  // verdict is applied (turns done and time ran already counted).
  std::function<void(const GoalCheckRecord&, const session::GoalState&)> on_judged;
  // Folds the conversation: `request` is the fill the turn left in the
  // session, or -1 when the window overflowed and the turn failed. Answers
  // whether the conversation was folded. Without it no fold happens and the
  // session's fold request stays for the caller.
  std::function<bool(AgentSession&, int64_t request)> on_compact;
  // A turn that failed at a usage limit: answers whether the session moved
  // to another account or model, in which case the same turn runs again
  // there instead of pausing the goal (run_turn_past_limits). `new_turn` is
  // set on the first limit of a goal turn. Without it a usage limit pauses
  // the goal like any other failure.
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
// `goal` (state, stop, reason, turns done, time ran).
void run_goal_turns(AgentSession& s, ai::ModelBackend& backend, session::GoalState& goal,
                    GoalPrompt prompt, uint32_t max_turns, const GoalTurnHooks& hooks);

}  // namespace vx::core
