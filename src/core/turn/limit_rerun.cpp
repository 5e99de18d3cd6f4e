// The usage-limit rerun of a turn, shared by the print, JSONL and JSON-RPC front ends and the
// goal driver.
#include "core/turn/limit_rerun.h"

#include "core/extra.h"
#include "core/limits_switch.h"
#include "core/turn/agent.h"

namespace vx::core {

TurnOutcome run_turn_past_limits(AgentSession& s, ai::ModelBackend& backend, std::string prompt,
                                 std::vector<ai::ContentItem> attachments,
                                 const TurnEventSink& sink, LimitedTurn& turn) {
  TurnOutcome outcome = run_agent_turn(s, backend, std::move(prompt), std::move(attachments), sink);
  while (!outcome && turn.hook && !s.cancelled() &&
         classify_provider_error(outcome.error()) == ProviderErrorClass::UsageLimit) {
    const std::string text = fmt_turn_failure(outcome.error());
    const LimitFailure failure{text, ProviderErrorClass::UsageLimit,
                               status_in_error_text(text).value_or(0), !turn.limited};
    turn.limited = true;
    if (!turn.hook(s, failure)) break;
    outcome = run_agent_turn(s, backend, std::string(), {}, sink);
  }
  return outcome;
}

}  // namespace vx::core
