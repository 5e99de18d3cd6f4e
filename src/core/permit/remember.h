// What the session remembers of a decision: the kind a shell call belongs to,
// the rule a person could save for a call, and the record of a decision made
// by the person or the checker. Shared by the checker, the decision and the
// settling of a step's calls.
#pragma once

#include <optional>
#include <string>

#include "ai/money/usage.h"
#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

// What the checker's exchanges of a step cost.
struct CheckerSpend {
  ai::Usage usage;
};

[[nodiscard]] std::optional<std::string> call_kind_key(PermitState& state,
                                                       const ToolCallView& call);
[[nodiscard]] std::optional<std::string> suggest_rule(PermitState& state, const ToolCallView& call);
[[nodiscard]] std::optional<std::string> rule_hint(PermitState& state, const ToolCallView& call);
void record_decision(PermitState& state, const ToolCallView& call, const PermitDecision& decision);

}  // namespace vx::core::permit
