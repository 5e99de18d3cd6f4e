// What the turn loop and its tool phase share while one turn runs. Internal
// to the turn: front ends use core/turn/agent.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ai/backend.h"
#include "ai/dialects/wire.h"
#include "ai/money/usage.h"
#include "core/agent_session.h"
#include "core/turn/event.h"
#include "core/turn/outcome.h"

namespace vx::core {

// The per-turn counters; they live only as long as the turn.
struct TurnRun {
  AgentSession& s;
  ai::ModelBackend& backend;
  const TurnEventSink& sink;
  ai::Wire wire = ai::Wire::Anthropic;
  ai::Usage totals;
  uint32_t step = 0;
  uint32_t empty_answers = 0;
  std::string running_answer;  // the text of answers that broke off at the output limit
  uint64_t last_request_tokens = 0;
  // The history's length after the last fold before a request in this run: a fold again needs
  // steps taken since (a long tool loop outgrows the window more than once), and `folds`
  // bounds them. After a refusal for size, one fold a run: a history that will not shrink
  // cannot loop.
  std::optional<std::size_t> folded_to_fit_at;
  std::uint32_t folds = 0;
  bool folded_after_refusal = false;
};

void send_harness(const TurnRun& r, std::string text);
void send_log_record(const TurnRun& r);
// The turn ends as cancelled; every tool call of the last reply is answered
// first when `answer_calls` is set.
TurnOutcome cancelled_turn(TurnRun& r, bool answer_calls);
// A finished turn with the given stop value and answer, no follow-ups.
TurnOutcome finished_turn(const TurnRun& r, ai::StopReason stop, std::string answer);

// The tool phase of a step whose reply (the history's last message) holds
// tool calls: none when the loop goes on with the next step, else the turn's
// outcome.
std::optional<TurnOutcome> run_tool_step(TurnRun& r);

// Whether the compaction threshold is reached by a request of `tokens`, and
// the percentage of the window they fill.
struct CompactionCheck {
  bool reached = false;
  uint64_t percent = 0;
};
CompactionCheck compaction_threshold_reached(const ContextWindowRecord& w, uint64_t tokens);

}  // namespace vx::core
