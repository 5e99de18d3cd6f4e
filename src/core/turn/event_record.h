// What a turn's events leave in the session log and in a run's spend, shared
// by every front end: new messages are written as they come, so that a turn
// cut short (a crash, a closed terminal) is not lost with its answer.
#pragma once

#include "core/session/recorder.h"
#include "core/session/signature.h"
#include "core/turn/event.h"

namespace vx::core {

// The run's spend: counts saturate; two costs add; the cost is partial once any part was, or
// once web searches were counted without a cost.
void add_usage(session::PricedUsage& total, const session::PricedUsage& part);
session::PricedUsage usage_of(const ai::Usage& u);
// A fold's spend: its request's counts beside its own input, output and cost.
session::PricedUsage fold_usage(const session::Signature& s);

// Adds an event's spend to the run tally: step ends, checks, tool costs, nested events and
// fold signatures (turn, task and advisor signatures were counted as their steps came).
void tally_turn_event(session::PricedUsage& tally, const TurnEvent& e);

// Applies an event to the session log: new messages are appended and flushed, spend waits on
// the recorder for its next record, and a nested fold's signature is journalled. Errors are
// dropped: the run goes on without its log.
void record_turn_event(session::SessionRecorder* recorder, const TurnEvent& e);

}  // namespace vx::core
