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
      break;
  }
  state.refusals_in_a_row = 0;
  state.asks_after_refusals = false;
  return d;
}

SettleResult settle_tool_call(PermitState& state, std::span<const ToolCallView> calls,
                              std::span<const PermitVerdict> verdicts,
                              std::optional<CheckerSpend> checker_record,
                              const std::function<bool()>& cancel) {
  SettleResult result;
  result.checker = std::move(checker_record);
  std::optional<std::size_t> allow_count;
  if (state.rules) allow_count = state.rules->allow.size();
  std::vector<std::pair<std::string, std::string>> refused_in_batch;
  auto is_cancelled = [&] { return cancel && cancel(); };
  std::size_t n = std::min(calls.size(), verdicts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& call = calls[i];
    const auto& verdict = verdicts[i];
    std::optional<PermitDecision> d;

    // Deciding again: an earlier answer of this batch may have settled it.
    const auto* ask = std::get_if<VerdictAsk>(&verdict);
    const auto* over = std::get_if<VerdictOverridable>(&verdict);
    if ((ask || (over && over->from_checker)) && !is_cancelled()) {
      bool grants = false;
      if (ask) {
        auto key = resolve_call_path(state, call);
        for (auto it = state.remembered.rbegin(); it != state.remembered.rend(); ++it) {
          if (it->tool != call.tool || it->args != call.args) continue;
          if (key.has_value() != it->key.has_value()) continue;
          if (key && !path_equal(*key, *it->key)) continue;
          grants = it->allowed && it->by == DecidedBy::Human;
          break;
        }
        if (!grants) grants = !state.kind_grants.empty();
      }
      bool rules_grew = state.rules && allow_count && state.rules->allow.size() > *allow_count;
      if (grants || rules_grew) {
        auto again = decide_tool_call(state, call);
        const auto* dd = std::get_if<VerdictDecided>(&again);
        bool counts = dd && dd->decision.allowed &&
                      (dd->decision.by == DecidedBy::Rule ||
                       (grants && (dd->decision.by == DecidedBy::Human ||
                                   dd->decision.by == DecidedBy::Cache)));
        if (counts) {
          if (auto declined = declined_in_turn(state, call)) {
            d = std::move(*declined);
          } else {
            bool refused = std::any_of(
                refused_in_batch.begin(), refused_in_batch.end(),
                [&](const auto& r) { return r.first == call.tool && r.second == call.args; });
            if (!refused) d = dd->decision;
          }
        }
      }
    }

    if (!d) {
      if (const auto* dec = std::get_if<VerdictDecided>(&verdict)) {
        d = dec->decision;
      } else if (std::holds_alternative<VerdictCheck>(verdict)) {
        d = PermitDecision{"not decided", refusal_message("the core", "the call was not decided"),
                           std::nullopt, false, DecidedBy::Nobody};
      } else if (ask) {
        if (is_cancelled()) {
          d = interrupted();
        } else {
          PermissionAsk q;
          q.id = std::string(call.id);
          q.tool = std::string(call.tool);
          q.summary = describe_call(call.tool, call.args);
          q.args = std::string(call.args);
          q.rule = suggest_rule(state, call).value_or("");
          q.why = ask->reason;
          q.scratch = draft_note(state, call).value_or("");
          q.offer_auto = state.mode->effective() == PermissionMode::Ask;
          PermissionAsker* asker = nullptr;
          asker_of(state, asker);
          if (!asker) {
            std::string reason =
                fmt::format("{}, and there is nobody to ask (started without a terminal)", q.why);
            auto hint = rule_hint(state, call);
            d = PermitDecision{
                reason,
                refusal_message("a human is needed", reason,
                                hint ? std::optional<std::string_view>(*hint) : std::nullopt),
                std::nullopt, false, DecidedBy::Nobody};
          } else {
            PermissionAnswer a = asker->ask(q);
            if (a.kind == PermissionAnswer::Kind::AllowOnce &&
                (call.tool == "bash" || call.tool == "job_start")) {
              auto subject = call_subject(call.tool, *call_args(call), state.project_root);
              if (!touches_protected(state, "bash", subject)) {
                if (auto kind = call_kind_key(state, call)) {
                  if (auto rule = parse_permission_rule(*kind, RuleScope::Personal)) {
                    if (std::find(state.kind_grants.begin(), state.kind_grants.end(),
                                  rule->pattern) == state.kind_grants.end()) {
                      state.kind_grants.push_back(rule->pattern);
                    }
                  }
                }
              }
            }
            d = apply_answer(state, a, q);
            if (!d->allowed) refused_in_batch.emplace_back(call.tool, call.args);
          }
          record_decision(state, call, *d);
        }
      } else if (over) {
        if (auto declined = declined_in_turn(state, call)) {
          d = std::move(*declined);
        } else if (is_cancelled()) {
          d = interrupted();
        } else {
          const auto& refusal = over->decision;
          std::string r = words_of(refusal.reason);
          std::string title =
              refusal.checker_label
                  ? fmt::format("the checker [{}] refused: {}", *refusal.checker_label, r)
              : refusal.by != DecidedBy::Rule ? fmt::format("the core refused: {}", r)
                                              : fmt::format("refused by {}", r);
          PermissionAsk q;
          q.id = std::string(call.id);
          q.tool = std::string(call.tool);
          q.summary = describe_call(call.tool, call.args);
          q.args = std::string(call.args);
          if (over->from_checker) q.rule = suggest_rule(state, call).value_or("");
          q.why = title;
          q.scratch = draft_note(state, call).value_or("");
          if (refusal.checker_label) {
            if (auto dom = refusal_domain(refusal.reason)) {
              q.gloss =
                  fmt::format("{}: {}", checker_domain_name(*dom), checker_domain_short(*dom));
            }
          }
          q.offer_yolo = (refusal.checker_label || refusal.by == DecidedBy::Hard) &&
                         state.mode->effective() != PermissionMode::Yolo;
          q.once = true;
          PermissionAsker* asker = nullptr;
          asker_of(state, asker);
          if (!asker) {
            d = refusal;
          } else {
            PermissionAnswer a = asker->ask(q);
            using K = PermissionAnswer::Kind;
            if (a.kind == K::AllowOnce) {
              d = PermitDecision{"the human allowed it once over the refusal: " + r,
                                 {},
                                 std::nullopt,
                                 true,
                                 DecidedBy::Human};
              state.refusals_in_a_row = 0;
              state.asks_after_refusals = false;
            } else if (a.kind != K::Refuse) {
              d = apply_answer(state, a, q);
            } else {
              std::string w(platform::trim_unicode_space(a.reason));
              std::string_view t = platform::trim_unicode_space(title);
              while (!t.empty() && t.back() == '.') t.remove_suffix(1);
              std::string head = fmt::format(
                  "call not permitted — {}. The person was asked on the screen and kept it refused",
                  t);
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
              state.declined.push_back(DeclinedCall{std::string(call.tool), std::string(call.args),
                                                    k.message, call_kind_key(state, call)});
              d = std::move(k);
            }
          }
        }
      }
    }
    result.decisions.push_back(std::move(*d));
  }
  state.path_cache.clear();
  state.path_cache_on = false;
  return result;
}

}  // namespace vx::core::permit
