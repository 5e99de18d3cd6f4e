// Settling the calls of a batch.
#include "core/permit/settle.h"

#include <fmt/format.h>

#include <mutex>

#include "core/permit/bans.h"
#include "core/permit/checker/checker.h"
#include "core/permit/decide.h"
#include "core/permit/draft.h"
#include "core/permit/matching.h"
#include "core/permit/offer.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/rule_write.h"
#include "core/permit/rules.h"
#include "core/permit/shell.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::permit {
namespace {

std::mutex g_describer_mu;
CallDescriber g_describer;  // guarded by g_describer_mu

}  // namespace

std::string describe_call(std::string_view tool, std::string_view args) {
  {
    std::lock_guard lock(g_describer_mu);
    if (g_describer) return g_describer(tool, args);
  }
  // The call's main argument, on one line and safe for a terminal.
  std::string main;
  for (const char* key : {"command", "path", "url", "query", "pattern", "subagent_type"}) {
    if (auto v = tool_arg_string(args, key)) {
      main = *v;
      break;
    }
  }
  std::string line;
  platform::single_line_prefix(line, main, 120);
  std::string out = std::string(tool);
  if (!line.empty()) out += ": " + platform::terminal_safe_text(line).str();
  return out;
}

namespace {

// Words joined with single spaces, Unicode white space collapsed.
std::string words_of(std::string_view s) {
  return collapse_whitespace(s);
}

// A person who refuses a write outside the project leaves the model where
// such a draft belongs, as a checker's refusal does.
void add_draft_note(std::string& message, const PermissionAsk& question) {
  if (!question.scratch.empty()) message += " " + question.scratch;
}

PermitDecision interrupted() {
  return PermitDecision{"the turn was interrupted by the human",
                        refusal_message("the core", "the turn was interrupted by the human"),
                        std::nullopt, false, DecidedBy::Nobody};
}

const PermissionAsker* asker_of(PermitState& state, PermissionAsker*& out) {
  out = nullptr;
  if (state.asker) {
    out = state.asker.get();
  } else if (state.asker_slot && state.asker_slot->installed()) {
    out = state.asker_slot.get();
  }
  return out;
}

}  // namespace

void set_call_describer(CallDescriber describer) {
  std::lock_guard lock(g_describer_mu);
  g_describer = std::move(describer);
}

PermitDecision apply_answer(PermitState& state, const PermissionAnswer& answer,
                            const PermissionAsk& question) {
  using K = PermissionAnswer::Kind;
  PermitDecision d;
  if (answer.kind == K::Unanswered) {
    d.by = DecidedBy::Nobody;
    d.reason = "the session ended before the person answered";
    d.message = "the call was not run: the turn was interrupted";
    return d;
  }
  d.by = DecidedBy::Human;
  if (answer.kind == K::Refuse) {
    std::string w(platform::trim_unicode_space(answer.reason));
    if (!w.empty()) {
      d.reason = "the human denied it: " + w;
      d.message = fmt::format(
          "call not permitted — the human answered: {}\nDo as they say; do not get round the ban "
          "with another tool.",
          w);
    } else {
      d.reason = "the human denied it";
      d.message =
          "call not permitted — the human did not allow this call. Stop and wait for their word.";
    }
    add_draft_note(d.message, question);
    return d;
  }
  d.allowed = true;
  switch (answer.kind) {
    case K::AllowOnce:
      d.reason = "the human allowed it";
      break;
    case K::AllowAlways: {
      auto parsed = parse_permission_rule(question.rule, RuleScope::Personal);
      if (parsed) {
        std::expected<void, RuleWriteError> written;
        if (!state.config_dir) {
          written = std::unexpected(RuleWriteError{RuleWriteErrorKind::InvalidInput,
                                                   "there is no configuration directory for "
                                                   "your own rules"});
        } else {
          written = remember_allow_rule(*state.config_dir, state.project_root, question.rule);
        }
        if (written) {
          state.notices.push_back(
              fmt::format("rule `{}` written to {}", question.rule,
                          fmt::format("{}, section [project.\"{}\"]", personal_rules_label(state),
                                      state.project_root)));
        } else {
          state.notices.push_back(
              fmt::format("rule `{}` not written: {}", question.rule, written.error().message));
        }
        if (state.rules) {
          state.rules->allow.push_back(*parsed);
          state.mode->set_rules_listing(rules_listing(*state.rules));
        }
      }
      d.reason = "the human allowed it and remembered it";
      break;
    }
    case K::AllowAuto:
      state.mode->set_byte(static_cast<uint8_t>((state.mode->byte() & kModeProjectAsks) | 5));
      d.reason = "the human allowed it; from here on — auto";
      break;
    case K::AllowYolo:
      state.mode->set_byte(static_cast<uint8_t>((state.mode->byte() & kModeProjectAsks) | 6));
      d.reason = "the human allowed all; from here on — yolo";
      break;
    case K::Refuse:
    case K::Unanswered:
      break;
  }
  state.refusals_in_a_row = 0;
  state.asks_after_refusals = false;
  return d;
}

namespace {

// Whether the person allowed this very call earlier (same tool, arguments and path), or
// granted a kind of command in this batch.
bool person_granted(PermitState& state, const ToolCallView& call) {
  bool grants = false;
  auto key = resolve_call_path(state, call);
  for (auto it = state.remembered.rbegin(); it != state.remembered.rend(); ++it) {
    if (it->tool != call.tool || it->args != call.args) continue;
    if (key.has_value() != it->key.has_value()) continue;
    if (key && !path_equal(*key, *it->key)) continue;
    grants = it->allowed && it->by == DecidedBy::Human;
    break;
  }
  return grants || !state.kind_grants.empty();
}

// "Allow once" for a command also allows its kind for the rest of the batch, unless it
// touches a protected path.
void grant_call_kind(PermitState& state, const ToolCallView& call) {
  if (call.tool != "bash" && call.tool != "job_start") return;
  auto subject = call_subject(call.tool, *call_args(call), state.project_root);
  if (touches_protected(state, "bash", subject)) return;
  auto kind = call_kind_key(state, call);
  if (!kind) return;
  auto rule = parse_permission_rule(*kind, RuleScope::Personal);
  if (!rule) return;
  if (std::find(state.kind_grants.begin(), state.kind_grants.end(), rule->pattern) ==
      state.kind_grants.end())
    state.kind_grants.push_back(rule->pattern);
}

// The question's fields every question about a call has.
PermissionAsk question_about(const ToolCallView& call) {
  PermissionAsk q;
  q.id = std::string(call.id);
  q.tool = std::string(call.tool);
  q.summary = describe_call(call.tool, call.args);
  q.args = std::string(call.args);
  return q;
}

// "refused by RULE", "the core refused: WHY", "the checker [LABEL] refused: WHY"
std::string refusal_title(const PermitDecision& refusal) {
  const std::string r = words_of(refusal.reason);
  return refusal.checker_label
             ? fmt::format("the checker [{}] refused: {}", *refusal.checker_label, r)
         : refusal.by != DecidedBy::Rule ? fmt::format("the core refused: {}", r)
                                         : fmt::format("refused by {}", r);
}

// The person kept a refusal: the model is told it is decided, and a repeat of the call in
// this turn is declined without asking.
PermitDecision kept_refused(PermitState& state, const ToolCallView& call, const PermissionAnswer& a,
                            const PermissionAsk& q) {
  std::string w(platform::trim_unicode_space(a.reason));
  std::string_view t = platform::trim_unicode_space(q.why);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string head = fmt::format(
      "call not permitted — {}. The person was asked on the screen and kept it refused", t);
  PermitDecision k;
  k.by = DecidedBy::Human;
  if (!w.empty()) {
    k.reason = "the human kept it refused: " + w;
    k.message = fmt::format(
        "{}, saying: {}\nDo as they say. It is decided: do not ask them to allow it or "
        "to change the permissions, and do not get round the ban with another tool.",
        head, w);
  } else {
    k.reason = "the human kept it refused";
    k.message = fmt::format(
        "{}. It is decided: do not ask them to allow it, to change the permissions or "
        "to run it by hand, and do not get round it with another tool or form. Go on "
        "without it, or stop if nothing is left.",
        head);
  }
  add_draft_note(k.message, q);
  state.declined.push_back(DeclinedCall{std::string(call.tool), std::string(call.args), k.message,
                                        call_kind_key(state, call)});
  return k;
}

// One batch's calls settled in order: what the person answers for one call may settle a
// later one, and a call they refused is not let through by a rule they added since.
class BatchSettler {
 public:
  BatchSettler(PermitState& state, const std::function<bool()>& cancel)
      : state_(state), cancel_(cancel) {
    if (state.rules) allow_count_ = state.rules->allow.size();
  }

  PermitDecision settle(const ToolCallView& call, const PermitVerdict& verdict);

 private:
  bool cancelled() const { return cancel_ && cancel_(); }
  std::optional<PermitDecision> settled_since(const ToolCallView& call,
                                              const PermitVerdict& verdict);
  PermitDecision ask_person(const ToolCallView& call, const VerdictAsk& ask);
  PermitDecision ask_over_refusal(const ToolCallView& call, const VerdictOverridable& over);

  PermitState& state_;
  const std::function<bool()>& cancel_;
  std::optional<std::size_t> allow_count_;  // the allow rules at the batch's start
  std::vector<std::pair<std::string, std::string>> refused_in_batch_;  // tool, arguments
};

PermitDecision BatchSettler::settle(const ToolCallView& call, const PermitVerdict& verdict) {
  if (auto d = settled_since(call, verdict)) return std::move(*d);
  if (const auto* dec = std::get_if<VerdictDecided>(&verdict)) return dec->decision;
  if (std::holds_alternative<VerdictCheck>(verdict))
    return PermitDecision{"not decided", refusal_message("the core", "the call was not decided"),
                          std::nullopt, false, DecidedBy::Nobody};
  if (const auto* ask = std::get_if<VerdictAsk>(&verdict)) return ask_person(call, *ask);
  return ask_over_refusal(call, std::get<VerdictOverridable>(verdict));
}

// Deciding again: an earlier answer of this batch may have settled the call.
std::optional<PermitDecision> BatchSettler::settled_since(const ToolCallView& call,
                                                          const PermitVerdict& verdict) {
  const auto* ask = std::get_if<VerdictAsk>(&verdict);
  const auto* over = std::get_if<VerdictOverridable>(&verdict);
  if (!(ask || (over && over->from_checker)) || cancelled()) return std::nullopt;
  const bool grants = ask && person_granted(state_, call);
  const bool rules_grew =
      state_.rules && allow_count_ && state_.rules->allow.size() > *allow_count_;
  if (!grants && !rules_grew) return std::nullopt;
  auto again = decide_tool_call(state_, call);
  const auto* dd = std::get_if<VerdictDecided>(&again);
  const bool counts =
      dd && dd->decision.allowed &&
      (dd->decision.by == DecidedBy::Rule ||
       (grants && (dd->decision.by == DecidedBy::Human || dd->decision.by == DecidedBy::Cache)));
  if (!counts) return std::nullopt;
  if (auto declined = declined_in_turn(state_, call)) return declined;
  const bool refused =
      std::any_of(refused_in_batch_.begin(), refused_in_batch_.end(),
                  [&](const auto& r) { return r.first == call.tool && r.second == call.args; });
  if (refused) return std::nullopt;
  return dd->decision;
}

// A call the policy leaves to the person; without anybody to ask it is refused.
PermitDecision BatchSettler::ask_person(const ToolCallView& call, const VerdictAsk& ask) {
  if (cancelled()) return interrupted();
  PermissionAsk q = question_about(call);
  q.rule = suggest_rule(state_, call).value_or("");
  q.why = ask.reason;
  q.scratch = draft_note(state_, call).value_or("");
  q.offer_auto = state_.mode->effective() == PermissionMode::Ask;
  PermissionAsker* asker = nullptr;
  asker_of(state_, asker);
  PermitDecision d;
  if (!asker) {
    std::string reason =
        fmt::format("{}, and there is nobody to ask (started without a terminal)", q.why);
    auto hint = rule_hint(state_, call);
    d = PermitDecision{
        reason,
        refusal_message("a human is needed", reason,
                        hint ? std::optional<std::string_view>(*hint) : std::nullopt),
        std::nullopt, false, DecidedBy::Nobody};
  } else {
    PermissionAnswer a = asker->ask(q);
    if (a.kind == PermissionAnswer::Kind::AllowOnce) grant_call_kind(state_, call);
    d = apply_answer(state_, a, q);
    if (!d.allowed) refused_in_batch_.emplace_back(call.tool, call.args);
  }
  record_decision(state_, call, d);
  return d;
}

// A refusal the person may overrule once; without anybody to ask it stands.
PermitDecision BatchSettler::ask_over_refusal(const ToolCallView& call,
                                              const VerdictOverridable& over) {
  if (auto declined = declined_in_turn(state_, call)) return std::move(*declined);
  if (cancelled()) return interrupted();
  const auto& refusal = over.decision;
  PermissionAsk q = question_about(call);
  if (over.from_checker) q.rule = suggest_rule(state_, call).value_or("");
  q.why = refusal_title(refusal);
  q.scratch = draft_note(state_, call).value_or("");
  if (refusal.checker_label) {
    if (auto dom = refusal_domain(refusal.reason))
      q.gloss = fmt::format("{}: {}", checker_domain_name(*dom), checker_domain_short(*dom));
  }
  q.offer_yolo = (refusal.checker_label || refusal.by == DecidedBy::Hard) &&
                 state_.mode->effective() != PermissionMode::Yolo;
  q.once = true;
  PermissionAsker* asker = nullptr;
  asker_of(state_, asker);
  if (!asker) return refusal;
  PermissionAnswer a = asker->ask(q);
  using K = PermissionAnswer::Kind;
  if (a.kind == K::AllowOnce) {
    state_.refusals_in_a_row = 0;
    state_.asks_after_refusals = false;
    return PermitDecision{"the human allowed it once over the refusal: " + words_of(refusal.reason),
                          {},
                          std::nullopt,
                          true,
                          DecidedBy::Human};
  }
  if (a.kind != K::Refuse) return apply_answer(state_, a, q);
  PermitDecision kept = kept_refused(state_, call, a, q);
  if (refusal.checker_label) kept.checker_reason = refusal.reason;
  return kept;
}

}  // namespace

SettleResult settle_tool_call(PermitState& state, std::span<const ToolCallView> calls,
                              std::span<const PermitVerdict> verdicts,
                              std::optional<CheckerSpend> checker_record,
                              const std::function<bool()>& cancel) {
  SettleResult result;
  result.checker = std::move(checker_record);
  BatchSettler settler(state, cancel);
  const std::size_t n = std::min(calls.size(), verdicts.size());
  for (std::size_t i = 0; i < n; ++i)
    result.decisions.push_back(settler.settle(calls[i], verdicts[i]));
  state.path_cache.clear();
  state.path_cache_on = false;
  return result;
}

}  // namespace vx::core::permit
