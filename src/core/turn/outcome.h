// How a turn ends, as the turn loop, its tool phase and every driver of turns
// see it: a finished turn with its answer and totals, or the failure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ai/reply/reply.h"
#include "ai/money/usage.h"
#include "core/turn/failure.h"
#include "platform/text/shared_text.h"

namespace vx::core {

// A finished turn. The stop value uses the reply's numbering; the turn's own
// ends are StopReason::Cancelled (6) and StopReason::Blocked (7).
struct FinishedTurn {
  ai::Usage usage;  // totals of every step, saturating
  std::string answer;
  // The texts of the turn's replies as the history holds them, fitted: the interface keeps
  // these in its log of answers rather than copies of its own.
  std::vector<platform::SharedText> texts;
  std::vector<std::string> follow_ups;  // the last reply's prompts; only on end_turn
  uint32_t step = 0;                    // the last step, from 1
  ai::StopReason stop = ai::StopReason::None;
};

using TurnOutcome = std::expected<FinishedTurn, TurnFailure>;

}  // namespace vx::core
