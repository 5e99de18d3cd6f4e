// The tool calls of one step: the turn's own checks, the permission decision,
// running the allowed calls (web and book lookups side by side, provider
// calls as one batch, the rest one by one in reply order), and the results
// message that answers every call in order.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "core/peer/peers.h"
#include "core/peer/tools.h"
#include "core/permit/checker/checker.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/checker/checker_link.h"
#include "core/permit/confine.h"
#include "core/permit/decide.h"
#include "core/permit/rules.h"
#include "core/permit/settle.h"
#include "core/permit/state.h"
#include "core/toolset/services.h"
#include "core/toolset/table.h"
#include "core/toolset/types.h"
#include "core/turn/agent.h"
#include "core/turn/question.h"
#include "core/turn/queue.h"
#include "core/turn/step.h"
#include "core/turn/step_calls.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/clock.h"

namespace vx::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotDone = "the tool did not do its work";
constexpr std::string_view kPanicked = "the tool failed: its thread panicked";
constexpr std::string_view kNotAnswered = "the extension did not answer the call";
constexpr std::string_view kWebNotOffered = "web tool is not offered in this session";
constexpr std::string_view kLoneWait =
    "not run: a job_output with wait_ms must be the only call in its message \xE2\x80\x94 the "
    "other results, the person's words and peers' letters would wait for it. Call it alone, or "
    "with wait_ms 0";

uint64_t ms_since(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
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

std::vector<ToolSpec> provider_specs(const AgentSession& s) {
  return s.services.tool_providers ? s.services.tool_providers->tool_specs()
                                   : std::vector<ToolSpec>{};
}

template <class Spec>
bool names(const std::vector<Spec>& specs, std::string_view name) {
  return std::any_of(specs.begin(), specs.end(), [&](const Spec& t) { return t.name == name; });
}

// Whether the request that brought the call offered its tool: what runs is
// what was offered, never what the session merely has (a child narrowed to
// reading still holds the writing tools' code, and its tool set every tool of
// an MCP server).
bool offered(const AgentSession& s, std::string_view name) {
  const std::vector<std::string>& o = s.request.offered_tools;
  return std::find(o.begin(), o.end(), name) != o.end();
}

bool person_can_be_asked(AgentSession& s) {
  if (!s.services.permit || !s.services.permit->mode) return false;
  if (s.services.permit->mode->effective() == PermissionMode::Yolo) return false;
  return permit::person_present(*s.services.permit);
}

// The person stopped the turn.
bool stop_requested(const AgentSession& s) {
  return s.cancelled();
}

// Answers a call the turn's own checks refused, before anything runs. Its start is told
// first, as for every call, with the arguments as the model sent them (`sent`), so that a
// reader pairs the refusal with the call it answers.
void refuse_early(const TurnRun& r, ai::ContentItem& item, std::string text,
                  std::string_view sent) {
  send_tool_start(r.sink, item, sent);
  TurnEvent ev;
  ev.kind = TurnEventKind::ToolDone;
  ev.id = item.id;
  ev.name = item.name;
  ev.failed = true;
  ev.text = first_line(text);
  ev.detail = text;
  r.sink(ev);
  item = ai::ContentItem::make_tool_result(item.id, std::move(text), true);
}

// Stage 1: the checks the turn makes itself.
StepList check_calls(TurnRun& r, const ai::Message& reply) {
  AgentSession& s = r.s;
  const bool ask = person_can_be_asked(s);
  size_t calls = 0;
  for (const ai::ContentItem& it : reply.items)
    if (it.kind == ai::ItemKind::ToolUse) ++calls;

  StepList list;
  for (const ai::ContentItem& it : reply.items) {
    if (it.kind != ai::ItemKind::ToolUse) continue;
    ai::ContentItem e = ai::ContentItem::make_tool_use(it.id, it.name, it.arguments);
    e.args.read = ai::tool_call_args(it);
    const ai::ToolCallArgs& read = *e.args.read;
    std::optional<std::string> refusal;
    // A call read where its reply was assembled is reported here; one made
    // elsewhere meets the permission engine's own check of the same reading.
    if (it.args.read && read.malformed) {
      const std::string& received = read.received;
      if (ask) {
        e.arguments = received;
      } else if (auto secret = permit::scan_web_call_for_secrets(e.name, read)) {
        refusal = std::move(*secret);
      } else if (!read.repeated_key.empty()) {
        refusal = fmt::format(
            "the arguments of this call name the key \"{}\" more than once; nothing was run. "
            "Send the call again with each argument once.",
            read.repeated_key);
      } else if (read.at_output_limit) {
        refusal = fmt::format(
            "the arguments of this call were not valid JSON ({} bytes) \xE2\x80\x94 the answer was "
            "cut off by the output limit; nothing was run. Send it again smaller: a large file as "
            "a short write followed by edits.",
            received.size());
      } else {
        refusal = fmt::format(
            "the arguments of this call were not valid JSON ({} bytes); nothing was run. Send the "
            "call again with its arguments as one JSON object.",
            received.size());
      }
    } else if (!ask) {
      refusal = permit::scan_web_call_for_secrets(e.name, read);
    }
    if (!offered(s, e.name)) {
      refusal = e.name == "web_fetch" || e.name == "web_search"
                    ? std::string(kWebNotOffered)
                    : no_tool_answer(e.name, s.request.offered_tools);
    } else if (!refusal) {
      if (e.name == "job_output" && calls >= 2 && waits_for_job(e.arguments))
        refusal = std::string(kLoneWait);
    }
    if (refusal)
      refuse_early(r, e, std::move(*refusal),
                   it.args.read && read.malformed ? std::string_view(read.received)
                                                  : std::string_view(it.arguments));
    list.items.push_back(std::move(e));
  }
  list.read_only.assign(list.items.size(), false);
  return list;
}

bool allows_outright(const permit::PermitVerdict& v) {
  const auto* d = std::get_if<permit::VerdictDecided>(&v);
  return d && d->decision.allowed;
}

// How many pending calls at the head of the step may run while the checker
// decides the rest: those allowed outright, less a trailing run of provider
// calls when the first undecided call is one too (such a batch stays whole).
size_t early_run_length(const AgentSession& s, const StepList& list,
                        const std::vector<permit::PermitVerdict>& verdicts) {
  size_t split = 0;
  while (split < verdicts.size() && allows_outright(verdicts[split])) ++split;
  std::vector<const ai::ContentItem*> pending;
  for (const ai::ContentItem& it : list.items)
    if (is_pending_call(it)) pending.push_back(&it);
  if (split >= pending.size()) return 0;  // nothing is left to the checker
  if (is_provider_tool(s, pending[split]->name))
    while (split > 0 && is_provider_tool(s, pending[split - 1]->name)) --split;
  return split;
}

// Runs the first `early` pending calls of the list (and the entries before
// them) as their own step list, then puts the results back in place.
void run_early_part(AgentSession& s, StepList& list, size_t early, const TurnEventSink& sink) {
  size_t cut = 0;
  for (size_t seen = 0; cut < list.items.size(); ++cut)
    if (is_pending_call(list.items[cut]) && seen++ == early) break;
  StepList head;
  head.items.assign(std::make_move_iterator(list.items.begin()),
                    std::make_move_iterator(list.items.begin() + static_cast<std::ptrdiff_t>(cut)));
  head.read_only.assign(list.read_only.begin(),
                        list.read_only.begin() + static_cast<std::ptrdiff_t>(cut));
  // A list made by hand may carry no walls at all.
  head.confine.assign(
      list.confine.begin(),
      list.confine.begin() + static_cast<std::ptrdiff_t>(std::min(cut, list.confine.size())));
  head.history_at = list.history_at;
  run_step_tool_calls(s, head, sink);
  std::move(head.items.begin(), head.items.end(), list.items.begin());
}

// Stage 2: the permission engine decides the pending calls; a refused call
// becomes its worded refusal. When some calls wait for the checker model,
// the calls allowed outright before them run meanwhile.
void decide_calls(TurnRun& r, StepList& list) {
  AgentSession& s = r.s;
  std::shared_ptr<permit::PermitState> state = std::exchange(s.services.permit, nullptr);
  if (!state) return;
  std::vector<permit::ToolCallView> views = collect_call_views(list.items);
  list.confine.assign(list.items.size(), std::nullopt);
  for (size_t i = 0, k = 0; i < list.items.size(); ++i)
    if (is_pending_call(list.items[i]))
      list.confine[i] = permit::read_only_confinement(*state, views[k++]);
  if (!views.empty()) {
    const Clock::time_point start = Clock::now();
    (void)permit::load_permission_files(*state);
    std::vector<permit::PermitVerdict> verdicts;
    verdicts.reserve(views.size());
    for (const permit::ToolCallView& v : views)
      verdicts.push_back(permit::decide_tool_call(*state, v));
    const bool wants_checker = std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) {
      return std::holds_alternative<permit::VerdictCheck>(v);
    });
    const size_t early = wants_checker ? early_run_length(s, list, verdicts) : 0;

    // The calls of the early part: allowed as their verdicts say, no event.
    {
      std::vector<permit::PermitDecision> allowed;
      size_t k = 0;
      for (size_t i = 0; i < list.items.size() && k < early; ++i) {
        if (!is_pending_call(list.items[i])) continue;
        const permit::PermitDecision& d = std::get<permit::VerdictDecided>(verdicts[k++]).decision;
        list.read_only[i] = d.by == permit::DecidedBy::Builtin;
        allowed.push_back(d);
      }
      if (early > 0) word_refusal(list, allowed, std::nullopt, 0, r.sink);
    }
    views.erase(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(early));
    verdicts.erase(verdicts.begin(), verdicts.begin() + static_cast<std::ptrdiff_t>(early));

    std::optional<permit::CheckerSpend> spend;
    if (wants_checker) {
      // Without a checker of its own the session's model judges, over the
      // turn's backend: nothing else uses it while the step's calls are decided.
      permit::BackendCheckerLink own(r.backend);
      permit::CheckerLink& link = s.services.checker_link ? *s.services.checker_link : own;
      const size_t skip = s.conversation.history_starts_with_summary ? 1 : 0;
      // Copies: the early calls may run on the session while the checker reads.
      const std::string model = s.choice.model;
      const std::string account = s.choice.account;
      auto ask_checker = [&](const std::vector<ai::Message>& history) {
        permit::CheckerContext ctx{model, account,
                                   std::span(history).subspan(std::min(skip, history.size()))};
        spend = permit::checker_criteria(*state, views, verdicts, ctx, link);
      };
      if (early == 0) {
        ask_checker(s.conversation.history);
      } else {
        // The checker reads the conversation on its own thread while the
        // early calls run here; the session lends it the history meanwhile.
        std::vector<ai::Message> lent = std::exchange(s.conversation.history, {});
        std::thread checker;
        try {
          checker = std::thread([&] { ask_checker(lent); });
        } catch (const std::system_error&) {
        }
        run_early_part(s, list, early, r.sink);
        if (checker.joinable())
          checker.join();
        else
          ask_checker(lent);
        s.conversation.history = std::move(lent);
      }
    }
    if (!views.empty()) {
      permit::SettleResult settled =
          permit::settle_tool_call(*state, views, verdicts, spend, [&s] { return s.cancelled(); });
      std::optional<TurnEvent> check;
      if (settled.checker) {
        check.emplace();
        check->kind = TurnEventKind::Check;
        check->usage = settled.checker->usage;
      }
      // The calls the engine let run unasked because they only read.
      size_t k = 0;
      for (size_t i = 0; i < list.items.size() && k < settled.decisions.size(); ++i) {
        if (!is_pending_call(list.items[i])) continue;
        const permit::PermitDecision& d = settled.decisions[k++];
        list.read_only[i] = d.allowed && d.by == permit::DecidedBy::Builtin;
      }
      word_refusal(list, settled.decisions, check, ms_since(start), r.sink, state.get());
    }
  }
  for (std::string& n : state->notices) s.conversation.notices.push_back(std::move(n));
  state->notices.clear();
  s.services.permit = std::move(state);
}

// A list made without the engine has no walls: its calls were not let run
// unasked as read-only.
std::optional<platform::Confinement> confinement_of(const StepList& list, size_t i) {
  return i < list.confine.size() ? list.confine[i] : std::nullopt;
}

ToolOutput run_builtin(AgentSession& s, std::string_view name, std::string_view arguments,
                       const ai::ToolCallArgs& read, bool read_only,
                       const std::optional<platform::Confinement>& confine) {
  if (!s.services.tools)
    return ToolOutput::error(fmt::format("there is no tool named {} in this session", name));
  return read_only ? s.services.tools->dispatch_read_only(name, arguments, read, confine)
                   : s.services.tools->dispatch(name, arguments, read);
}

// Letters from peer sessions that came during the step: they join the
// message that answers the calls, or open one when the last is the model's.
void take_peer_letters(AgentSession& s, const TurnEventSink& sink) {
  std::vector<ai::ContentItem> letters = drain_peer_letters(s.services.peers.get(), sink);
  if (letters.empty()) return;
  if (s.conversation.history.empty() || s.conversation.history.back().role != ai::Role::User)
    s.conversation.history.push_back(ai::Message{ai::Role::User, {}});
  for (ai::ContentItem& letter : letters)
    s.conversation.history.back().items.push_back(std::move(letter));
}

bool is_lookup(std::string_view name) {
  return name == "web_fetch" || name == "web_search" || name == "book_read" ||
         name == "book_search";
}

// The length of the run of lookups that may go side by side from `i`: no
// provider takes them, and no call repeats an earlier one of the run (a
// repeat is left for a later group).
size_t lookup_run(const StepList& list, size_t i, const std::vector<ToolSpec>& specs) {
  size_t n = 0;
  for (size_t k = i; k < list.items.size(); ++k) {
    const ai::ContentItem& it = list.items[k];
    if (!is_pending_call(it) || !is_lookup(it.name) || names(specs, it.name)) break;
    const bool repeat = std::any_of(
        list.items.begin() + static_cast<std::ptrdiff_t>(i),
        list.items.begin() + static_cast<std::ptrdiff_t>(k),
        [&](const ai::ContentItem& o) { return o.name == it.name && o.arguments == it.arguments; });
    if (repeat) break;
    ++n;
  }
  return n;
}

// One lookup of a run on its own thread: its output and the time it took.
struct LookupSlot {
  std::string name;
  std::string arguments;
  std::shared_ptr<const ai::ToolCallArgs> read;
  bool read_only = false;
  std::optional<platform::Confinement> confine;
  ToolOutput output;
  uint64_t ms = 0;
  std::thread thread;
};

void run_lookup(AgentSession& s, LookupSlot& slot) {
  const Clock::time_point start = Clock::now();
  try {
    slot.output =
        run_builtin(s, slot.name, slot.arguments, *slot.read, slot.read_only, slot.confine);
  } catch (...) {
    slot.output = ToolOutput::error(std::string(kPanicked));
  }
  slot.ms = ms_since(start);
}

void run_side_by_side(AgentSession& s, StepList& list, size_t i, size_t n,
                      const TurnEventSink& sink) {
  if (stop_requested(s)) {
    for (size_t k = i; k < i + n; ++k) run_session_tool(s, list, k, sink);
    return;
  }
  std::vector<LookupSlot> slots(n);
  for (size_t k = 0; k < n; ++k) {
    const ai::ContentItem& it = list.items[i + k];
    slots[k].name = it.name;
    slots[k].arguments = it.arguments;
    slots[k].read = ai::tool_call_args(it);
    slots[k].read_only = list.read_only[i + k];
    slots[k].confine = confinement_of(list, i + k);
    send_tool_start(sink, it);
  }
  for (LookupSlot& slot : slots) {
    try {
      slot.thread = std::thread([&s, &slot] { run_lookup(s, slot); });
    } catch (const std::system_error&) {
      // Run on this thread when its turn comes to be collected.
    }
  }
  for (size_t k = 0; k < n; ++k) {
    LookupSlot& slot = slots[k];
    if (slot.thread.joinable()) {
      try {
        slot.thread.join();
      } catch (const std::system_error&) {
        VX_ASSERT(false, "a lookup thread could not be joined");
      }
    } else {
      run_lookup(s, slot);
    }
    execute_tool_call(s, list.items[i + k], std::move(slot.output), sink, slot.ms);
  }
}

void run_provider_batch(AgentSession& s, StepList& list, size_t i, size_t n,
                        const TurnEventSink& sink) {
  std::vector<std::string> ids;
  std::vector<ToolCall> calls;
  for (size_t k = i; k < i + n; ++k) {
    const ai::ContentItem& it = list.items[k];
    ids.push_back(it.id);
    calls.push_back({it.name, it.arguments});
    send_tool_start(sink, it);
  }
  const Clock::time_point start = Clock::now();
  const StopCheck stop = [&s, n](size_t k) { return k < n && stop_requested(s); };
  const ProgressSink progress = [&sink, &ids](size_t k, const TurnEvent& inner) {
    if (k >= ids.size()) return;
    TurnEvent ev;
    ev.kind = TurnEventKind::Nested;
    ev.id = ids[k];
    ev.inner = std::make_shared<const TurnEvent>(inner);
    sink(ev);
  };
  std::vector<ToolCallResult> results =
      s.services.tool_providers->call_batch_with_ids(ids, calls, stop, progress);
  const uint64_t ms = ms_since(start);
  for (size_t k = 0; k < n && k < results.size(); ++k) {
    ToolOutput out;
    out.text = std::move(results[k].text);
    out.is_error = results[k].is_error;
    execute_tool_call(s, list.items[i + k], std::move(out), sink, ms);
  }
  for (size_t k = i; k < i + n; ++k)
    execute_tool_call(s, list.items[k], ToolOutput::error(std::string(kNotAnswered)), sink, ms);
}

// The results known at the head of the step, to the session log as each
// call ends: a call that ran is on record before the next one starts, so a
// process killed later never hides what it did. `sent` is how many were sent.
void record_known_results(const StepList& list, size_t& sent, const TurnEventSink& sink) {
  if (list.history_at == 0) return;
  size_t known = 0;
  while (known < list.items.size() && !is_pending_call(list.items[known])) ++known;
  if (known <= sent) return;
  sent = known;
  TurnEvent e;
  e.kind = TurnEventKind::LogRecord;
  e.results = std::span<const ai::ContentItem>(list.items.data(), known);
  e.results_at = list.history_at;
  sink(e);
}

}  // namespace

bool is_provider_tool(const AgentSession& s, std::string_view name) {
  if (!s.services.tool_providers) return false;
  if (name == "question" && s.services.question_asker) return false;
  if ((name == "send_message" || name == "list_agents") && s.services.peer_registry) return false;
  return names(provider_specs(s), name);
}

void run_session_tool(AgentSession& s, StepList& list, size_t index, const TurnEventSink& sink) {
  VX_ASSERT(index < list.items.size(), "a step's call index is past its items");
  ai::ContentItem& item = list.items[index];
  if (stop_requested(s)) {
    execute_tool_call(s, item, ToolOutput::error(std::string(kCallInterrupted)), sink);
    return;
  }
  const std::string id = item.id;
  const std::string name = item.name;
  const std::string arguments = item.arguments;
  send_tool_start(sink, item);
  // A plain count beside a flag: g++ 12 at -O3 takes an optional's value for unset here.
  const bool todo_listed = s.services.todo_list != nullptr;
  const uint32_t todo_before = todo_listed ? s.services.todo_list->change_count() : 0;
  const Clock::time_point start = Clock::now();
  ToolOutput out;
  if (name == "question" && s.services.question_asker) {
    out = answer_question_call(s, id, arguments);
  } else if (name == "send_message" && s.services.peer_registry) {
    out = answer_send_message(*s.services.peer_registry, arguments);
  } else if (name == "list_agents" && s.services.peer_registry) {
    const platform::Clock& clock =
        s.services.clock_for_tests ? *s.services.clock_for_tests : platform::system_clock();
    out = answer_list_agents(*s.services.peer_registry, clock.wall_ns() / 1'000'000);
  } else if (is_provider_tool(s, name)) {
    if (s.services.tools) s.services.tools->mark_index_stale();
    ToolCallResult res = s.services.tool_providers->call(name, arguments);
    out.text = std::move(res.text);
    out.is_error = res.is_error;
  } else {
    out = run_builtin(s, name, arguments, *ai::tool_call_args(item), list.read_only[index],
                      confinement_of(list, index));
  }
  // A todo call that changed the list tells the front end after the tool's
  // own events and before its tool_done.
  if (name == "todo" && todo_listed) {
    const uint32_t now = s.services.todo_list->change_count();
    if (now != todo_before) {
      TurnEvent todo;
      todo.kind = TurnEventKind::Todo;
      todo.attempt = now;
      todo.text = s.services.todo_list->steps_json();
      sink(todo);
    }
  }
  execute_tool_call(s, item, std::move(out), sink, ms_since(start));
}

void run_step_tool_calls(AgentSession& s, StepList& list, const TurnEventSink& sink) {
  if (list.read_only.size() < list.items.size()) list.read_only.resize(list.items.size(), false);
  const std::vector<ToolSpec> specs = provider_specs(s);
  size_t sent = 0;
  for (size_t i = 0; i < list.items.size(); record_known_results(list, sent, sink)) {
    if (!is_pending_call(list.items[i])) {
      ++i;
      continue;
    }
    if (stop_requested(s)) {
      run_session_tool(s, list, i++, sink);
      continue;
    }
    if (const size_t n = lookup_run(list, i, specs); n >= 2) {
      run_side_by_side(s, list, i, n, sink);
      i += n;
      continue;
    }
    size_t n = 0;
    while (i + n < list.items.size() && is_pending_call(list.items[i + n]) &&
           is_provider_tool(s, list.items[i + n].name))
      ++n;
    if (n > 0) {
      run_provider_batch(s, list, i, n, sink);
      i += n;
      continue;
    }
    run_session_tool(s, list, i++, sink);
  }
}

std::optional<TurnOutcome> run_tool_step(TurnRun& r) {
  AgentSession& s = r.s;
  StepList list = check_calls(r, s.conversation.history.back());
  list.history_at = s.conversation.history.size();
  decide_calls(r, list);
  run_step_tool_calls(s, list, r.sink);

  ai::Message results{ai::Role::User, std::move(list.items)};
  for (ai::ContentItem& it : results.items)
    if (is_pending_call(it))
      it = ai::ContentItem::make_tool_result(it.id, std::string(kNotDone), true);
  if (s.services.wait_for_turn_input)
    if (auto note = s.services.wait_for_turn_input(); note && !results.items.empty())
      // News of jobs and helpers is the harness's: beside the output, not in it.
      append_note(results.items.back().note, *note);
  const bool tool_items = !s.conversation.tool_items.empty();
  for (ai::ContentItem& it : s.conversation.tool_items) results.items.push_back(std::move(it));
  s.conversation.tool_items.clear();
  s.conversation.history.push_back(std::move(results));
  if (tool_items) check_attachment_limits(s);
  if (s.cancelled()) return cancelled_turn(r, false);  // the calls are answered already

  (void)drain_turn_queue(s, r.sink);
  take_peer_letters(s, r.sink);
  if (s.services.take_todo_note)
    if (auto note = s.services.take_todo_note()) push_user_note(s, std::move(*note));
  if (s.services.switch_due_now) {
    s.request.switch_requested = s.services.switch_due_now(s.choice.account);
    if (s.request.switch_requested) return finished_turn(r, ai::StopReason::ToolUse, "");
  }
  const CompactionCheck due =
      compaction_threshold_reached(s.request.context_window, r.last_request_tokens);
  if (due.reached) {
    s.request.compaction_due = true;
    s.request.compaction_percent = due.percent;
    return finished_turn(r, ai::StopReason::ToolUse, "");
  }
  return std::nullopt;
}

}  // namespace vx::core
