// Settling a batch of calls: each verdict becomes a final decision, the person
// is asked where a verdict says so, and the answer is applied (a kind granted
// for the session, a rule remembered in the person's own file, a mode switch,
// or a refusal that is then remembered).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/money/usage.h"
#include "core/permit/remember.h"
#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

struct SettleResult {
  std::optional<CheckerSpend> checker;
  std::vector<PermitDecision> decisions;
};

[[nodiscard]] PermitDecision apply_answer(PermitState& state, const PermissionAnswer& answer,
                                          const PermissionAsk& question);

// A one-line label of the call for the question; the front ends' own
// description can replace it.
using CallDescriber = std::function<std::string(std::string_view tool, std::string_view args)>;
void set_call_describer(CallDescriber describer);
// The label of a call through the installed describer, else a plain one.
[[nodiscard]] std::string describe_call(std::string_view tool, std::string_view args);

[[nodiscard]] SettleResult settle_tool_call(PermitState& state, std::span<const ToolCallView> calls,
                                            std::span<const PermitVerdict> verdicts,
                                            std::optional<CheckerSpend> checker_record,
                                            const std::function<bool()>& cancel);

}  // namespace vx::core::permit
