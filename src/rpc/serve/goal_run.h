// A small goal driver for the server's goal slices, until the goal layer
// offers its own: each goal turn runs one agent turn on the goal (the goal
// itself first, a short continuation note after), then judges it. A check
// command decides when the goal has one; without one the working model's own
// closing line `GOAL: done` stands in for a judge model. `GOAL: blocked …`
// makes the goal impossible. Ceilings of turns and minutes stop the goal.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "core/agent_session.h"
#include "core/session/goal_record.h"
#include "core/turn_event.h"
#include "json/jsonw.h"
#include "rpc/serve/goal_verdict.h"
#include "rpc/serve/turns.h"

namespace vx::rpc {

struct GoalHooks {
  core::TurnEventSink sink;
  std::function<void(const GoalCheckRecord&)> on_judged;
};

// The agent's closing marker: none, done, or blocked with a reason.
struct GoalMarker {
  bool done = false;
  std::optional<std::string> blocked;  // the reason ("no reason given" when empty)
};
// Reads the last non-blank line of a final message.
[[nodiscard]] GoalMarker read_goal_marker(std::string_view final_message);

// Runs at most `max_turns` goal turns while the goal is running; leaves the
// outcome in `goal` (state, stop, reason, turns done, time ran).
void run_goal_slice(core::AgentSession& s, ai::ModelBackend& backend,
                    core::session::GoalState& goal, uint32_t max_turns, const GoalHooks& hooks);

// The goal's event members (`state`, `turn`, `ran_ms`, and `why`, `reason`
// for a paused or stopped goal) appended to an open object.
void write_goal_event_fields(const core::session::GoalState& goal, json::JsonWriter& w);
// The members of a goal being set: `state` "set", `text`, `check` when there
// is one, `turns`, `minutes`, `dollars` "unpriced".
void write_goal_set_fields(const core::session::GoalState& goal, json::JsonWriter& w);

// The `session.goal` method: the result text, or the error to answer.
[[nodiscard]] std::expected<std::string, RpcError> session_goal(std::string_view params,
                                                                MethodCall& call);

}  // namespace vx::rpc
