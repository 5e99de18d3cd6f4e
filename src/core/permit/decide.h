// The decision before every tool call: a fixed order of layers (argument
// shape, secrets in web calls, hard bans, deny and ask rules, the git guard,
// agent programs, protected targets, calls safe by construction, allow rules,
// session grants, earlier answers, the mode); the first that reaches a result
// decides.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/git_guard.h"
#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

// "call not permitted — WHO: REASON.\n..." with an optional hint naming the
// rule that would allow such calls.
[[nodiscard]] std::string refusal_message(std::string_view who, std::string_view reason,
                                          std::optional<std::string_view> hint = std::nullopt);

// The decision of a hard ban of the core.
[[nodiscard]] PermitDecision hard_ban_decision(std::string_view reason);

// The refusal text of a web call whose address or query holds a credential.
[[nodiscard]] std::optional<std::string> scan_web_call_for_secrets(std::string_view tool,
                                                                   const ai::ToolCallArgs& read);

// The spill directory of long tool outputs, as created and resolved; the tool
// runner fills it, the engine only reads it. Thread-safe.
void set_spill_dir_record(std::optional<std::string> created, std::optional<std::string> resolved);
[[nodiscard]] bool in_spill_dir(std::string_view path);

[[nodiscard]] std::optional<PermitDecision> declined_in_turn(PermitState& state,
                                                             const ToolCallView& call);

// The seam to git for the discard guard; tests install their own.
void set_git_status_runner_for_tests(GitStatusRunner runner);

[[nodiscard]] PermitVerdict decide_tool_call(PermitState& state, const ToolCallView& call);

// Whether a deny rule, the person's or the project's, covers the call: no
// allow rule can let such a call through, so none is offered for it.
[[nodiscard]] bool deny_rule_covers(PermitState& state, const ToolCallView& call);

// The turn loop's entry for the calls of one reply: the rule files brought up
// to date, the path cache switched on empty, each call decided in order.
// settle_tool_call switches the cache off again.
[[nodiscard]] std::vector<PermitVerdict> check_call_permission(PermitState& state,
                                                               std::span<const ToolCallView> calls);

}  // namespace vx::core::permit
