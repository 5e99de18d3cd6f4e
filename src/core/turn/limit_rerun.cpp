// The rerun of a turn that failed at the provider, shared by the print, JSONL and JSON-RPC front
// ends and the goal driver.
#include "core/turn/limit_rerun.h"

#include "core/limits/limits_switch.h"
#include "core/providers/extra.h"
#include "core/toolset/services.h"
#include "core/turn/agent.h"
#include "platform/clock.h"

namespace vx::core {

TurnOutcome run_turn_past_limits(AgentSession& s, ai::ModelBackend& backend, std::string prompt,
                                 std::vector<ai::ContentItem> attachments,
                                 const TurnEventSink& sink, LimitedTurn& turn) {
  // The todo list's turn clock runs while the turn does, reruns included.
  const std::shared_ptr<TodoService> todo = s.services.todo_list;
  if (todo) todo->start_clock(platform::system_clock().mono_now());
  TurnOutcome outcome = run_agent_turn(s, backend, std::move(prompt), std::move(attachments), sink);
  // Every failure of the provider (not a refusal of this program's own, class 8) may go on
  // along the fallback chain; the handler tries the limits switch first for a usage limit.
  while (!outcome && turn.hook && !s.cancelled()) {
    const ProviderErrorClass kind = classify_provider_error(outcome.error());
    if (kind == ProviderErrorClass::Other) break;
    const std::string text = fmt_turn_failure(outcome.error());
    const LimitFailure failure{text, kind, status_in_error_text(text).value_or(0), !turn.limited};
    turn.limited = true;
    if (!turn.hook(s, failure)) break;
    outcome = run_agent_turn(s, backend, std::string(), {}, sink);
  }
  if (todo) todo->charge_time(platform::system_clock().mono_now());
  return outcome;
}

}  // namespace vx::core
