// The interactive worker's run of one turn, and the small pieces of its road:
// the waits that a cancel cuts short, the wording of a failed turn for the
// person, and the turn's record in the session log.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ai/message.h"
#include "core/agent_session.h"
#include "core/providers/extra.h"
#include "core/turn/failure.h"
#include "core/worker/types.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::core {

namespace session {
struct SessionRecorder;
}

// A failed turn as the road acts on it: its text for the person and the class
// that decides between switching, waiting and giving up.
struct WordedFailure {
  std::string text;
  ProviderErrorClass error_class = ProviderErrorClass::Other;
};
// A cancelled turn, and one whose answer text was already shown, are of class
// Other whatever the provider said: nothing may run them again elsewhere.
WordedFailure word_turn_failure(const AgentSession& s, const TurnFailure& failure);

// Records the history in the session log. Answers the text the person is
// told: the turn's own failure text, with "the session was not recorded: …"
// when the record did not reach the log (also after a failed turn: a resume
// would otherwise silently miss it).
std::optional<std::string> record_turn(session::SessionRecorder& recorder,
                                       const std::vector<ai::Message>& history,
                                       std::optional<std::string> failure_text);

// The goal round after a goal turn, the same round print mode's driver runs:
// the goal as the worker holds it (else as the snapshot gives it) is judged
// and decided (the turn's time added to the goal's), and the interface is sent the goal as it now
// stands (it words the round itself): the answer is an empty phase line. None when the round was
// cancelled.
std::optional<std::string> worker_goal_round(AgentSession& s, ai::ModelBackend& backend,
                                             WorkerContext& ctx, const GoalSnapshot& snapshot,
                                             size_t history_length, uint64_t todo_counter,
                                             std::chrono::milliseconds turn_took);

// One run of the turn for the interactive worker: loads the attachments,
// puts the skill block and the goal note among the pending notes, runs the
// turn with the interface's sink, words a failure, records the turn and runs
// the goal round. A turn that left a switch or fold request, or was
// cancelled, comes back failed without text: the road takes over.
RoadOutcome run_turn_with_sink(AgentSession& s, WorkerModel& model,
                               session::SessionRecorder* recorder, TurnRequest request,
                               WorkerContext& ctx);

// The turn again with an empty request that carries only the goal snapshot
// (its note removed).
RoadOutcome run_continuation(AgentSession& s, WorkerModel& model,
                             session::SessionRecorder* recorder, WorkerContext& ctx,
                             const std::optional<GoalSnapshot>& goal);

// The sink that records a turn's events in the session log (when there is
// one) and passes them to the interface.
TurnEventSink interface_sink(WorkerContext& ctx, session::SessionRecorder* recorder);

}  // namespace vx::core
