// The tool calls of one step: the turn's own checks, the permission decision,
// the execution, and the results message that answers every call in order.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>
#include <variant>

#include "core/agent_step.h"
#include "core/permit/checker.h"
#include "core/permit/checker_link.h"
#include "core/permit/decide.h"
#include "core/permit/rules.h"
#include "core/permit/settle.h"
#include "core/permit/state.h"
#include "core/tool_types.h"
#include "json/json.h"

namespace vx::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotDone = "the tool did not do its work";
constexpr std::string_view kInterrupted = "the call was not run: the turn was interrupted";
constexpr std::string_view kWebNotOffered = "web tool is not offered in this session";
constexpr std::string_view kLoneWait =
    "not run: a job_output with wait_ms must be the only call in its message \xE2\x80\x94 the "
    "other results, the person's words and peers' letters would wait for it. Call it alone, or "
    "with wait_ms 0";

// One entry of the result list: a call still to run, or its result.
struct StepEntry {
  std::string id;
  std::string name;
  std::string arguments;
  bool pending = true;
  std::string result;
  bool error = false;
  // Let run unasked because it only reads (see BuiltinTools::dispatch_read_only).
  bool read_only = false;
};

void refuse(StepEntry& e, std::string text) {
  e.pending = false;
  e.error = true;
  e.result = std::move(text);
}

std::string first_line(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

void send_tool_done(const TurnRun& r, const StepEntry& e, uint64_t ms, std::string reason) {
  TurnEvent ev;
  ev.kind = TurnEventKind::ToolDone;
  ev.id = e.id;
  ev.name = e.name;
  ev.failed = e.error;
  ev.wait_ms = ms;
  ev.text = std::move(reason);
  ev.detail = e.result;
  r.sink(ev);
}

// A whole number above 0 in the arguments' "wait_ms".
bool waits_for_job(std::string_view args) {
  json::JsonCursor c(args);
  if (!json::json_begin_object(c)) return false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return false;
    if (json::json_string_equals(**key, "wait_ms")) {
      auto n = json::json_read_i64(c);
      return n && *n > 0;
    }
    if (!json::json_skip_value(c)) return false;
  }
}

bool offered(const AgentSession& s, std::string_view name) {
  auto named = [&](const auto& spec) { return spec.name == name; };
  if (std::any_of(s.builtin_tools.begin(), s.builtin_tools.end(), named)) return true;
  if (std::any_of(s.provider_tools.begin(), s.provider_tools.end(), named)) return true;
  if (!s.tool_providers) return false;
  const std::vector<ToolSpec> specs = s.tool_providers->tool_specs();
  return std::any_of(specs.begin(), specs.end(), named);
}

bool person_can_be_asked(AgentSession& s) {
  if (!s.permit || !s.permit->mode) return false;
  if (s.permit->mode->effective() == PermissionMode::Yolo) return false;
  return permit::person_present(*s.permit);
}

// Stage 1: the checks the turn makes itself.
std::vector<StepEntry> check_calls(TurnRun& r, const ai::Message& reply) {
  AgentSession& s = r.s;
  std::vector<MalformedCall> malformed = std::exchange(s.malformed_calls, {});
  const bool ask = person_can_be_asked(s);
  size_t calls = 0;
  for (const ai::ContentItem& it : reply.items)
    if (it.kind == ai::ItemKind::ToolUse) ++calls;

  std::vector<StepEntry> list;
  for (const ai::ContentItem& it : reply.items) {
    if (it.kind != ai::ItemKind::ToolUse) continue;
    StepEntry e{it.id, it.name, it.arguments, true, {}, false};
    auto bad = std::find_if(malformed.begin(), malformed.end(),
                            [&](const MalformedCall& m) { return m.id == it.id; });
    std::optional<std::string> refusal;
    if (bad != malformed.end()) {
      if (ask) {
        e.arguments = bad->arguments;
      } else if (auto secret = permit::scan_web_call_for_secrets(e.name, bad->arguments)) {
        refusal = std::move(*secret);
      } else if (bad->at_output_limit) {
        refusal = fmt::format(
            "the arguments of this call were not valid JSON ({} bytes) \xE2\x80\x94 the answer was "
            "cut off by the output limit; nothing was run. Send it again smaller: a large file as "
            "a short write followed by edits.",
            bad->arguments.size());
      } else {
        refusal = fmt::format(
            "the arguments of this call were not valid JSON ({} bytes); nothing was run. Send the "
            "call again with its arguments as one JSON object.",
            bad->arguments.size());
      }
    } else if (!ask) {
      refusal = permit::scan_web_call_for_secrets(e.name, e.arguments);
    }
    if (!refusal) {
      if ((e.name == "web_fetch" || e.name == "web_search") && !offered(s, e.name))
        refusal = std::string(kWebNotOffered);
      else if (e.name == "job_output" && calls >= 2 && waits_for_job(e.arguments))
        refusal = std::string(kLoneWait);
    }
    if (refusal) {
      refuse(e, std::move(*refusal));
      send_tool_done(r, e, 0, first_line(e.result));
    }
    list.push_back(std::move(e));
  }
  return list;
}

std::vector<permit::ToolCallView> pending_views(const std::vector<StepEntry>& list,
                                                std::vector<size_t>& at) {
  std::vector<permit::ToolCallView> views;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].pending) continue;
    views.push_back({list[i].id, list[i].name, list[i].arguments});
    at.push_back(i);
  }
  return views;
}

// Stage 2: the permission engine decides the pending calls; a refused call
// becomes its worded refusal.
void decide_calls(TurnRun& r, std::vector<StepEntry>& list) {
  AgentSession& s = r.s;
  std::shared_ptr<permit::PermitState> state = std::exchange(s.permit, nullptr);
  if (!state) return;
  std::vector<size_t> at;
  const std::vector<permit::ToolCallView> views = pending_views(list, at);
  if (!views.empty()) {
    const Clock::time_point start = Clock::now();
    (void)permit::load_permission_files(*state);
    std::vector<permit::PermitVerdict> verdicts;
    verdicts.reserve(views.size());
    for (const permit::ToolCallView& v : views)
      verdicts.push_back(permit::decide_tool_call(*state, v));
    std::optional<permit::CheckerSpend> spend;
    const bool wants_checker = std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) {
      return std::holds_alternative<permit::VerdictCheck>(v);
    });
    if (wants_checker) {
      const size_t skip = s.history_starts_with_summary ? 1 : 0;
      permit::CheckerContext ctx{s.model, s.account,
                                 std::span(s.history).subspan(std::min(skip, s.history.size()))};
      permit::UnavailableCheckerLink none("no checker model is connected to this session");
      permit::CheckerLink& link = s.checker_link ? *s.checker_link : none;
      spend = permit::checker_criteria(*state, views, verdicts, ctx, link);
    }
    permit::SettleResult settled = permit::settle_tool_call(
        *state, views, verdicts, spend, [&s] { return s.cancelled(); }, nullptr);
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    for (size_t k = 0; k < settled.decisions.size() && k < at.size(); ++k) {
      const permit::PermitDecision& d = settled.decisions[k];
      StepEntry& e = list[at[k]];
      TurnEvent ev;
      ev.kind = TurnEventKind::Permission;
      ev.id = e.id;
      ev.name = e.name;
      ev.failed = !d.allowed;
      ev.wait_ms = std::min<uint64_t>(ms, 4294967295u);
      ev.text = d.reason;
      ev.detail = std::string(permit::decided_by_word(d.by));
      r.sink(ev);
      if (!d.allowed)
        refuse(e, d.message.empty() ? fmt::format("not allowed: {}", d.reason) : d.message);
      else if (d.by == permit::DecidedBy::Builtin)
        e.read_only = true;
    }
  }
  for (std::string& n : state->notices) s.notices.push_back(std::move(n));
  state->notices.clear();
  s.permit = std::move(state);
}

bool is_provider_tool(const AgentSession& s, std::string_view name) {
  if (!s.tool_providers) return false;
  const std::vector<ToolSpec> specs = s.tool_providers->tool_specs();
  return std::any_of(specs.begin(), specs.end(), [&](const ToolSpec& t) { return t.name == name; });
}

// Stage 3: the allowed calls run in order, each result in its place.
void run_step_tool_calls(TurnRun& r, std::vector<StepEntry>& list) {
  AgentSession& s = r.s;
  if (s.tool_stop) s.tool_stop->clear();
  for (StepEntry& e : list) {
    if (!e.pending) continue;
    if (s.cancelled() || (s.tool_stop && s.tool_stop->is_set())) {
      refuse(e, std::string(kInterrupted));
      continue;
    }
    TurnEvent start;
    start.kind = TurnEventKind::ToolStart;
    start.id = e.id;
    start.name = e.name;
    start.text = e.arguments;
    r.sink(start);
    const Clock::time_point began = Clock::now();
    if (is_provider_tool(s, e.name)) {
      ToolCallResult res = s.tool_providers->call(e.name, e.arguments);
      e.result = std::move(res.text);
      e.error = res.is_error;
    } else if (s.tools) {
      ToolOutput out = e.read_only ? s.tools->dispatch_read_only(e.name, e.arguments)
                                   : s.tools->dispatch(e.name, e.arguments);
      e.result = std::move(out.text);
      e.error = out.is_error;
      if (out.attachment) s.tool_items.push_back(std::move(*out.attachment));
    } else {
      e.result = fmt::format("there is no tool named {} in this session", e.name);
      e.error = true;
    }
    e.pending = false;
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    send_tool_done(r, e, ms, e.error ? first_line(e.result) : std::string());
  }
}

}  // namespace

std::optional<TurnOutcome> run_tool_step(TurnRun& r) {
  AgentSession& s = r.s;
  std::vector<StepEntry> list = check_calls(r, s.history.back());
  decide_calls(r, list);
  run_step_tool_calls(r, list);

  ai::Message results{ai::Role::User, {}};
  for (StepEntry& e : list) {
    if (e.pending) refuse(e, std::string(kNotDone));
    results.items.push_back(ai::ContentItem::make_tool_result(e.id, std::move(e.result), e.error));
  }
  if (s.wait_for_turn_input)
    if (auto note = s.wait_for_turn_input(); note && !results.items.empty())
      results.items.back().text += "\n\n" + *note;
  for (ai::ContentItem& it : s.tool_items) results.items.push_back(std::move(it));
  s.tool_items.clear();
  s.history.push_back(std::move(results));
  if (s.cancelled()) return cancelled_turn(r, false);  // the calls are answered already

  (void)drain_turn_queue(s);
  if (s.take_todo_note)
    if (auto note = s.take_todo_note()) push_user_note(s, std::move(*note));
  if (s.switch_due_now) {
    s.switch_requested = s.switch_due_now(s.account);
    if (s.switch_requested) return finished_turn(r, ai::StopReason::ToolUse, "");
  }
  const CompactionCheck due = compaction_threshold_reached(s.context_window, r.last_request_tokens);
  if (due.reached) {
    s.compaction_due = true;
    s.compaction_percent = due.percent;
    return finished_turn(r, ai::StopReason::ToolUse, "");
  }
  return std::nullopt;
}

}  // namespace vx::core
