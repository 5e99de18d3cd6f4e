// The worker's answer to a side question asked between turns: the request the
// session would send now, built from its current history and published where
// the side question waits for it (core/turn/side_question.h).
#pragma once

namespace vx::core {

struct WorkerState;

// Publishes the request, or the reason there is none (no backend, a wire that
// takes no side question). Nothing happens for a session without a slot.
void fill_side_snapshot(WorkerState& w);

}  // namespace vx::core
