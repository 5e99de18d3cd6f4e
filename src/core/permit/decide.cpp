// The tool-call decision.
#include "core/permit/decide.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "ai/transport/url.h"
#include "core/permit/bans.h"
#include "core/permit/confine.h"
#include "core/permit/matching.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/remember.h"
#include "core/permit/rules.h"
#include "core/permit/secret.h"
#include "core/permit/shell.h"
#include "core/web/state.h"
#include "json/json.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::core::permit {

std::string refusal_message(std::string_view who, std::string_view reason,
                            std::optional<std::string_view> hint) {
  std::string_view r = platform::trim_unicode_space(reason);
  while (!r.empty() && r.back() == '.') r.remove_suffix(1);
  std::string out = fmt::format(
      "call not permitted — {}: {}.\nDo not get round the ban with another tool or with another "
      "form of the same command. If the task cannot be solved without this action — explain to "
      "the human what you wanted to do and why, and stop: it is theirs to decide.",
      who, r);
  if (hint) out += fmt::format(" The human can allow such calls in future with {}.", *hint);
  return out;
}

PermitDecision hard_ban_decision(std::string_view reason) {
  return PermitDecision{
      std::string(reason),
      fmt::format("call not permitted — a hard ban of the core: {}. If this is truly needed, ask "
                  "the human to do it themselves.",
                  reason),
      std::nullopt, false, DecidedBy::Hard};
}

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) {
      return (c >= '0' && c <= '9')   ? c - '0'
             : (c >= 'a' && c <= 'f') ? c - 'a' + 10
             : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                      : -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every layer of percent-decoding is tested: an address can hide a key under
// one encoding or several.
bool web_text_has_secret(std::string_view text) {
  std::string cur(text);
  for (int layer = 0; layer < 8; ++layer) {
    if (contains_secret(cur)) return true;
    std::string next = percent_decode(cur);
    if (next == cur) return false;
    cur = std::move(next);
  }
  return contains_secret(cur);
}

constexpr const char* kWebSecretRefusal = "web: refusing a query or URL containing credentials";

}  // namespace

std::optional<std::string> scan_web_call_for_secrets(std::string_view tool,
                                                     const ai::ToolCallArgs& read) {
  if (tool != "web_fetch" && tool != "web_search") return std::nullopt;
  if (!read.members) return std::nullopt;
  const ai::ToolArgs& args = *read.members;
  for (const char* key : {"url", "query"}) {
    if (const std::string* v = ai::arg_string(args, key); v && web_text_has_secret(*v))
      return kWebSecretRefusal;
  }
  // `queries` is a list of strings; every list given under the key is scanned.
  for (const ai::ToolArg& a : args) {
    const auto* list = a.key == "queries" ? std::get_if<ai::JsonText>(&a.value) : nullptr;
    if (!list) continue;
    json::JsonCursor c(list->raw);
    if (!json::json_begin_array(c)) continue;
    while (true) {
      auto more = json::json_next_element(c);
      if (!more || !*more) break;
      auto s = json::read_json_string_token(c);
      if (!s) {
        if (!json::json_skip_value(c)) break;
        continue;
      }
      if (web_text_has_secret(*s)) return kWebSecretRefusal;
    }
  }
  return std::nullopt;
}

namespace {
struct SpillRecord {
  std::mutex created_mu;
  std::optional<std::string> created;  // guarded by created_mu
  std::mutex resolved_mu;
  std::optional<std::string> resolved;  // guarded by resolved_mu
};
SpillRecord& spill_record() {
  static SpillRecord r;
  return r;
}
}  // namespace

void set_spill_dir_record(std::optional<std::string> created, std::optional<std::string> resolved) {
  auto& r = spill_record();
  {
    std::lock_guard lock(r.created_mu);
    r.created = std::move(created);
  }
  std::lock_guard lock(r.resolved_mu);
  r.resolved = std::move(resolved);
}

bool in_spill_dir(std::string_view path) {
  if (has_dotdot_component(path)) return false;
  auto& r = spill_record();
  {
    std::lock_guard lock(r.created_mu);
    if (r.created && path_inside(path, *r.created)) return true;
  }
  std::lock_guard lock(r.resolved_mu);
  return r.resolved && path_inside(path, *r.resolved);
}

std::optional<PermitDecision> declined_in_turn(PermitState& state, const ToolCallView& call) {
  if (state.declined.empty()) return std::nullopt;
  auto kind = call_kind_key(state, call);
  for (const auto& d : state.declined) {
    bool same = (d.tool == call.tool && d.args == call.args) ||
                (kind && d.kind_key && *d.kind_key == *kind);
    if (same) {
      return PermitDecision{"the human declined this very call earlier in the turn", d.message,
                            std::nullopt, false, DecidedBy::Human};
    }
  }
  return std::nullopt;
}

namespace {

std::atomic<GitStatusRunner> g_git_runner{run_git_status};

std::string rule_label(const PermitState& state, const PermissionRule& r) {
  return r.scope == RuleScope::Project ? std::string(kProjectRulesLabel)
                                       : personal_rules_label(state);
}

PermitVerdict decided(PermitDecision d) {
  return VerdictDecided{std::move(d)};
}

PermitDecision allowed(std::string reason, DecidedBy by) {
  return PermitDecision{std::move(reason), {}, std::nullopt, true, by};
}

bool safe_by_name(std::string_view tool) {
  static constexpr std::string_view kSafe[] = {
      "todo",        "symbol",       "question",     "job_stop",     "mcp_tools",
      "book_read",   "cron_list",    "job_output",   "list_agents",  "book_search",
      "cron_delete", "send_message", "memory_write", "memory_search"};
  for (auto s : kSafe) {
    if (s == tool) return true;
  }
  return false;
}

// Whether each segment of a command is read-only or covered by one of the
// patterns; the first covering pattern's index, or -1 when none covered one.
// None when some segment stays uncovered.
std::optional<int> segments_covered(PermitState& state, std::string_view command,
                                    const std::vector<const std::string*>& patterns,
                                    bool read_only_counts) {
  auto u =
      unwrap_script_wrappers(TranscriptPlaces{state.project_root, state.temp_dir}, command, true);
  if (!u || u->segments.empty()) return std::nullopt;
  const auto& segs = u->segments;
  std::vector<std::optional<std::string>> wd(segs.size());
  if (read_only_counts) {
    if (keeps_shell_state(command)) {
      for (auto& w : wd) w = state.project_root;
    } else if (auto dir = cd_target_in_project(state, segs[0])) {
      bool later_keep = true;
      for (std::size_t i = 1; i < segs.size(); ++i)
        later_keep = later_keep && keeps_shell_state(segs[i]);
      if (later_keep) {
        wd[0] = state.project_root;
        for (std::size_t i = 1; i < segs.size(); ++i) wd[i] = *dir;
      }
    }
  }
  int first = -1;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (wd[i] && is_read_only_segment(state, segs[i], *wd[i])) continue;
    int hit = -1;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (match_permission_rule(*patterns[k], segs[i], command, state.project_root)) {
        hit = static_cast<int>(k);
        break;
      }
    }
    if (hit < 0) return std::nullopt;
    if (first < 0) first = hit;
  }
  return first;
}

}  // namespace

void set_git_status_runner_for_tests(GitStatusRunner runner) {
  g_git_runner.store(runner ? runner : run_git_status);
}

namespace {

// What the steps of a decision read of the call besides the call itself.
struct CallFacts {
  PermissionMode mode;
  bool yolo;
  std::string_view name;  // the tool's name in rules
  CallSubject subject;

  const SubjectCommand* command() const { return std::get_if<SubjectCommand>(&subject); }
  bool is_shell() const { return command() && name == "bash"; }
};

// Arguments that are not one object, a key given twice, or a secret in a web call: a hard
// ban in every mode, which only a person present in yolo mode may overrule.
std::optional<PermitVerdict> bad_arguments_verdict(PermitState& state, const ToolCallView& call,
                                                   const ai::ToolCallArgs& read, bool yolo) {
  std::optional<std::string> core_reason;
  if (!read.repeated_key.empty()) {
    core_reason = fmt::format(
        "the arguments of this call name the key \"{}\" more than once; nothing was run",
        read.repeated_key);
  } else if (read.malformed) {
    core_reason = "the arguments of this call are not one JSON object; nothing was run";
  } else {
    core_reason = scan_web_call_for_secrets(call.tool, read);
  }
  if (!core_reason) return std::nullopt;
  auto d = hard_ban_decision(*core_reason);
  if (yolo && person_present(state)) return VerdictOverridable{std::move(d), false};
  return decided(std::move(d));
}

// A path's subject is the path resolved as the call will reach it.
CallSubject subject_of(PermitState& state, const ToolCallView& call, const ai::ToolCallArgs& read) {
  CallSubject subject = call_subject(call.tool, read, state.project_root);
  if (std::holds_alternative<SubjectPath>(subject))
    subject = SubjectPath{resolve_call_path(state, call).value_or("")};
  return subject;
}

}  // namespace

bool deny_rule_covers(PermitState& state, const ToolCallView& call) {
  if (!state.rules) return false;
  const std::shared_ptr<const ai::ToolCallArgs> read = call_args(call);
  return find_matching_rule(state, state.rules->deny, call, subject_of(state, call, *read)) !=
         nullptr;
}

namespace {

// Deny rules, in every mode; a person present may overrule a project's rule, never their own.
std::optional<PermitVerdict> deny_rule_verdict(PermitState& state, const ToolCallView& call,
                                               const CallFacts& f) {
  if (!state.rules) return std::nullopt;
  const auto* r = find_matching_rule(state, state.rules->deny, call, f.subject);
  if (!r) return std::nullopt;
  std::string reason = fmt::format("rule `{}` from {}", r->text, rule_label(state, *r));
  if (r->scope == RuleScope::Personal) {
    return decided(PermitDecision{reason,
                                  refusal_message(reason,
                                                  "that is what the human decided; only they lift "
                                                  "it, by taking the rule out of that file"),
                                  std::nullopt, false, DecidedBy::Rule});
  }
  PermitDecision d{reason, refusal_message(reason, "that is what the human decided"), std::nullopt,
                   false, DecidedBy::Rule};
  if (person_present(state)) return VerdictOverridable{std::move(d), false};
  return decided(std::move(d));
}

std::optional<PermitVerdict> ask_rule_verdict(PermitState& state, const ToolCallView& call,
                                              const CallFacts& f) {
  if (!state.rules || f.yolo || call.tool == "web_search") return std::nullopt;
  const auto* r = find_matching_rule(state, state.rules->ask, call, f.subject);
  if (!r) return std::nullopt;
  return VerdictAsk{fmt::format("ask rule `{}` from {}", r->text, rule_label(state, *r))};
}

// Outside yolo mode, a shell line that would throw away uncommitted git work, or that
// starts an agent program: agent programs started from the shell would judge with their
// own checker, which takes this model's words for the person's.
std::optional<PermitVerdict> shell_guard_verdict(PermitState& state, const CallFacts& f) {
  if (!f.is_shell() || f.yolo) return std::nullopt;
  const std::string& line = f.command()->command;
  auto wrapped = wrapped_script_text(state, line, false);
  auto refusal =
      guard_git_discard(wrapped ? *wrapped : line, state.project_root, g_git_runner.load());
  if (refusal) {
    if (f.mode == PermissionMode::Ask) return VerdictAsk{*refusal};
    PermitDecision d{*refusal, refusal_message("the core", *refusal), std::nullopt, false,
                     DecidedBy::Hard};
    if (person_present(state)) return VerdictOverridable{std::move(d), false};
    return decided(std::move(d));
  }
  if (auto why = runs_agent_program(state, line)) return VerdictAsk{*why};
  return std::nullopt;
}

bool safe_by_construction(PermitState& state, const ToolCallView& call, const CallFacts& f) {
  const auto* path = std::get_if<SubjectPath>(&f.subject);
  if (call.tool == "web_search") return true;
  if (const auto* web = std::get_if<SubjectWeb>(&f.subject))
    return state.web && !core::web::is_local_web_url(web->url) &&
           state.web->is_known_web_url(web->url);
  if (path && (call.tool == "read" || call.tool == "grep" || call.tool == "outline"))
    return inside_project(state, path->path) || in_spill_dir(path->path) ||
           inside_scratch_dir(state, path->path);
  if (path && call.tool == "find") return inside_find_area(state, path->path);
  if (path && (call.tool == "edit" || call.tool == "write"))
    return f.mode != PermissionMode::Ask && may_write_without_asking(state, path->path);
  if (const auto* agent = std::get_if<SubjectAgent>(&f.subject))
    return is_listed_subagent_type(state.read_only_agent_types, agent->type);
  // Without its kernel wall a read-only line is judged like any other.
  if (f.is_shell())
    return is_read_only_bash_call(state, f.command()->command) &&
           read_only_confinement_ready(state, f.command()->command);
  return safe_by_name(call.tool);
}

// Allow rules: a project's rule that runs code from outside counts nowhere, and a broad
// personal rule does not count in auto mode. A command is allowed when every segment is
// read-only or covered.
std::optional<PermitVerdict> allow_rule_verdict(PermitState& state, const ToolCallView& call,
                                                const CallFacts& f) {
  if (!state.rules) return std::nullopt;
  std::vector<const PermissionRule*> usable;
  for (const auto& r : state.rules->allow) {
    if (r.tool != f.name) continue;
    if (r.scope == RuleScope::Project && rule_runs_foreign_code(r)) continue;
    if (f.mode == PermissionMode::Auto && r.scope == RuleScope::Personal && rule_is_broad(r))
      continue;
    usable.push_back(&r);
  }
  const PermissionRule* hit = nullptr;
  if (!f.command()) {
    for (const auto* r : usable)
      if (match_rule_pattern(state, r->pattern, call.args, f.subject)) {
        hit = r;
        break;
      }
  } else if (!usable.empty()) {
    std::vector<const std::string*> patterns;
    for (const auto* r : usable) patterns.push_back(&r->pattern);
    auto first = segments_covered(state, f.command()->command, patterns, true);
    if (first && *first >= 0) hit = usable[static_cast<std::size_t>(*first)];
  }
  if (!hit) return std::nullopt;
  return decided(allowed(fmt::format("rule `{}` from {}", hit->text, rule_label(state, *hit)),
                         DecidedBy::Rule));
}

// Kinds of command the person allowed for the session.
std::optional<PermitVerdict> kind_grant_verdict(PermitState& state, const CallFacts& f) {
  if (!f.command() || state.kind_grants.empty()) return std::nullopt;
  std::vector<const std::string*> patterns;
  for (const auto& g : state.kind_grants) patterns.push_back(&g);
  if (!segments_covered(state, f.command()->command, patterns, false)) return std::nullopt;
  return decided(allowed("the human allowed this kind for the session", DecidedBy::Human));
}

// What the mode says when nothing before it decided.
PermitVerdict mode_verdict(PermitState& state, const ToolCallView& call, const CallFacts& f) {
  switch (f.mode) {
    case PermissionMode::Yolo:
      return decided(allowed("yolo mode", DecidedBy::Mode));
    case PermissionMode::Auto:
      if (state.asks_after_refusals) {
        return VerdictAsk{"the checker refused 3 times in a row or 20 over the session"};
      }
      if (call.args.size() > 4096) {
        return VerdictAsk{"the arguments are longer than the 4096 bytes the checker reads"};
      }
      return VerdictCheck{};
    case PermissionMode::Ask:
      break;
  }
  // A long command hides what it reaches: the question says the place outside the project
  // that kept it from being read-only.
  if (f.is_shell()) {
    if (auto outside = first_outside_word(state, f.command()->command)) {
      return VerdictAsk{fmt::format("ask mode; {} is outside the project",
                                    platform::outside_text_line(*outside, 80))};
    }
  }
  return VerdictAsk{"ask mode"};
}

}  // namespace

PermitVerdict decide_tool_call(PermitState& state, const ToolCallView& call) {
  const PermissionMode mode = state.mode->effective();
  const bool yolo = mode == PermissionMode::Yolo;

  // 1-2. Argument shape and secrets in web calls, in every mode.
  std::shared_ptr<const ai::ToolCallArgs> read = call_args(call);
  if (auto v = bad_arguments_verdict(state, call, *read, yolo)) return std::move(*v);

  // 3. The subject.
  const CallFacts f{mode, yolo, rule_tool_name(call.tool), subject_of(state, call, *read)};

  // 4. Hard bans.
  if (!yolo)
    if (auto ban = hard_ban(state, call.tool, f.subject)) return decided(hard_ban_decision(*ban));

  // 5-7. Deny rules, ask rules, the git guard and agent programs.
  if (auto v = deny_rule_verdict(state, call, f)) return std::move(*v);
  if (auto v = ask_rule_verdict(state, call, f)) return std::move(*v);
  if (auto v = shell_guard_verdict(state, f)) return std::move(*v);

  // 8. Protected targets skip 9-11.
  const bool guarded = touches_protected(state, f.name, f.subject);
  if (!guarded) {
    // 9-11. Safe by construction, allow rules, kinds the person allowed.
    if (safe_by_construction(state, call, f))
      return decided(allowed("safe by construction", DecidedBy::Builtin));
    if (auto v = allow_rule_verdict(state, call, f)) return std::move(*v);
    if (auto v = kind_grant_verdict(state, f)) return std::move(*v);
  }

  // 12. Earlier answers.
  if (auto d = declined_in_turn(state, call)) return decided(std::move(*d));
  if (!guarded)
    if (auto d = repeat_decision(state, call, mode)) return decided(std::move(*d));

  // 13. The mode.
  return mode_verdict(state, call, f);
}

std::vector<PermitVerdict> check_call_permission(PermitState& state,
                                                 std::span<const ToolCallView> calls) {
  (void)load_permission_files(state);
  state.path_cache.clear();
  state.path_cache_on = true;
  std::vector<PermitVerdict> out;
  out.reserve(calls.size());
  for (const auto& c : calls) out.push_back(decide_tool_call(state, c));
  return out;
}

}  // namespace vx::core::permit
