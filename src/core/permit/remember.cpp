// Remembered decisions and the rules offered for a call.
#include "core/permit/remember.h"

#include <fmt/format.h>

#include <variant>

#include "core/permit/matching.h"
#include "core/permit/offer.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/rules.h"
#include "core/permit/shell.h"

namespace vx::core::permit {

std::optional<std::string> suggest_rule(PermitState& state, const ToolCallView& call) {
  std::string_view name = rule_tool_name(call.tool);
  CallSubject subject = call_subject(call.tool, *call_args(call), state.project_root);
  if (std::holds_alternative<SubjectPath>(subject)) {
    subject = SubjectPath{resolve_call_path(state, call).value_or("")};
  } else if (auto* c = std::get_if<SubjectCommand>(&subject)) {
    if (auto w = wrapped_script_text(state, c->command, true)) c->command = *w;
  }
  return offer_rule_for_call(
      name, subject, state.project_root, state.home_dir,
      [&](std::string_view seg) { return is_read_only_segment(state, seg, state.project_root); });
}

std::optional<std::string> call_kind_key(PermitState& state, const ToolCallView& call) {
  if (call.tool != "bash" && call.tool != "job_start") return std::nullopt;
  auto r = suggest_rule(state, call);
  if (!r) return std::nullopt;
  if (r->starts_with("bash(") && r->ends_with(")") && r->size() > 5) {
    // The trailing wildcard is no word: a kind is a command and its subcommand.
    std::string_view p = std::string_view(*r).substr(5, r->size() - 6);
    if (p.ends_with(" *")) p.remove_suffix(2);
    auto words = collapse_whitespace(p);
    if (words.find(' ') == std::string::npos) return std::nullopt;
  }
  if (r->ends_with("(*)")) return std::nullopt;
  return r;
}

std::optional<std::string> rule_hint(PermitState& state, const ToolCallView& call) {
  auto r = suggest_rule(state, call);
  if (!r) return std::nullopt;
  auto parsed = parse_permission_rule(*r, RuleScope::Personal);
  if (!parsed) return std::nullopt;
  return fmt::format("the rule `{}` in their own {}, in this project's section", parsed->text,
                     personal_rules_label(state));
}

void record_decision(PermitState& state, const ToolCallView& call, const PermitDecision& d) {
  if (d.by != DecidedBy::Judge && d.by != DecidedBy::Human) return;
  RememberedVerdict v;
  v.tool = std::string(call.tool);
  v.args = std::string(call.args);
  v.key = resolve_call_path(state, call);
  v.reason = d.reason;
  v.message = d.message;
  v.checker_label = d.checker_label;
  v.allowed = d.allowed;
  v.by = d.by;
  push_remembered(state, std::move(v));
}

}  // namespace vx::core::permit
