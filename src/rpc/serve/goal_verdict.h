// The verdict of a goal check as JSON members, shared by the JSON-RPC
// `session.progress` notification and the `goal` line of print mode, so both
// front ends report a check in the same words.
#pragma once

#include "core/session/goal_record.h"
#include "json/jsonw.h"

namespace vx::rpc {

// Appends the members to an object the caller opened; never fails.
void write_goal_verdict_fields(const core::session::GoalRound& round, json::JsonWriter& w);

}  // namespace vx::rpc
