// The agent turn: its opening, the step loop, the output-limit continuation,
// the question nudge, the step-limit wrap-up and the ends of a turn.
#include "core/turn/agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "core/accounts/auth.h"
#include "core/catalog/catalog.h"
#include "core/limits/limit_table.h"
#include "core/peer/peers.h"
#include "core/permit/state.h"
#include "core/providers/extra.h"
#include "core/session/snapshots.h"
#include "core/todo/list.h"
#include "core/toolset/services.h"
#include "core/turn/attach_turns.h"
#include "core/turn/history_size.h"
#include "core/turn/memory_recall.h"
#include "core/turn/queue.h"
#include "core/turn/request/model_retry.h"
#include "core/turn/request/recovery.h"
#include "core/turn/step.h"
#include "core/turn/step_calls.h"
#include "core/turn/web_urls.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

constexpr uint32_t kMaxContinuations = 3;
constexpr size_t kNudgeLines = 20;
constexpr std::string_view kEmptyAnswerType = "empty_answer";
constexpr std::string_view kEmptyTwice =
    "the model sent back an empty answer twice \xE2\x80\x94 send the message again";
constexpr std::string_view kStepLimitSpent = "the call was not run: the limit on steps is spent";
constexpr std::string_view kInterrupted = "the call was not run: the turn was interrupted";

using platform::is_blank;

bool is_text_kind(const ai::ContentItem& it) {
  return it.kind == ai::ItemKind::Text || it.kind == ai::ItemKind::Server;
}

// Texts the system wrote into a user message (notes, nudges, todo blocks)
// rather than the person.
bool is_system_text(std::string_view t) {
  if (t.starts_with("<todo")) return true;
  if (!t.starts_with("<")) return false;
  const size_t line_end = t.find('\n');
  return t.substr(0, line_end).find("from=\"vexmoor\"") != std::string_view::npos;
}

// The text the person typed in a user message, if any.
std::optional<std::string_view> typed_text_of(const ai::Message& m) {
  if (m.role != ai::Role::User) return std::nullopt;
  std::optional<std::string_view> found;
  for (const ai::ContentItem& it : m.items) {
    if (it.kind == ai::ItemKind::ToolResult) return std::nullopt;
    if (it.kind == ai::ItemKind::Text && !is_blank(it.text) && !is_system_text(it.text))
      found = it.text;
  }
  return found;
}

void add_step_usage(ai::Usage& t, const ai::Usage& u, std::optional<uint64_t> cost,
                    bool stream_error) {
  ai::Usage part = u;
  if (cost) part.cost = cost;
  if (u.web_search_requests > 0 && !part.cost) part.cost_partial = true;
  // An answer cut off mid-stream says nothing reliable about how it was metered.
  if (stream_error) part.output_unmetered = false;
  ai::add_usage(t, part);
}

// Every reply's spend goes to the todo step in progress (or the list's pool).
void charge_reply_to_todo(AgentSession& s, const ModelReply& reply) {
  if (!s.services.todo_list) return;
  ai::Usage part = reply.usage;
  if (reply.cost) part.cost = reply.cost;
  s.services.todo_list->charge_usage(part);
}

// Continuation notes in the user messages at the end of the history, the
// model's messages between them skipped.
uint32_t continuations_in_a_row(const std::vector<ai::Message>& h) {
  uint32_t n = 0;
  for (auto it = h.rbegin(); it != h.rend(); ++it) {
    if (it->role == ai::Role::Assistant) continue;
    const bool has_note = std::any_of(it->items.begin(), it->items.end(), [](const auto& c) {
      return c.kind == ai::ItemKind::Text && c.text == kContinuationNote;
    });
    if (!has_note) break;
    ++n;
  }
  return n;
}

bool holds_question_note(const ai::Message& m) {
  return m.role == ai::Role::User &&
         std::any_of(m.items.begin(), m.items.end(), [](const ai::ContentItem& c) {
           return c.kind == ai::ItemKind::Text && c.text == kQuestionCallNote;
         });
}

bool should_nudge(const AgentSession& s) {
  const auto& h = s.conversation.history;
  if (!s.tooling.can_ask_person || h.size() < 2 || h.back().role != ai::Role::Assistant)
    return false;
  const bool match = std::any_of(h.back().items.begin(), h.back().items.end(), [](const auto& c) {
    return c.kind == ai::ItemKind::Text && ends_with_question_call(c.text);
  });
  return match && !holds_question_note(h[h.size() - 2]);
}

// Learns the model's context window once a turn, before its first request.
void ensure_window_probed(AgentSession& s) {
  ContextWindowRecord& w = s.request.context_window;
  if (w.probed || !s.services.observed_window_probe) return;
  w.probed = true;
  const WindowProbeAnswer a = s.services.observed_window_probe(s.choice.account, s.choice.model);
  w.known = a.known && a.window != 0;
  w.window = a.window;
  w.compact_at = a.compact_at;
  w.learned = a.learned;
}

// The window in tokens when it is known; none otherwise.
std::optional<uint64_t> known_window(const AgentSession& s) {
  const ContextWindowRecord& w = s.request.context_window;
  if (!w.known || w.window == 0) return std::nullopt;
  return w.window;
}

// Tokens by size: a token is taken as four bytes, which rather undercounts, so that nothing
// is held back that the provider would have taken.
uint64_t tokens_by_size(uint64_t bytes) {
  return (bytes + 3) / 4;
}

// The new message of the person, as sized before it joins the history.
uint64_t new_message_bytes(std::string_view prompt, const std::vector<ai::ContentItem>& items) {
  uint64_t bytes = prompt.size();
  for (const ai::ContentItem& it : items) bytes += item_estimate(it);
  return bytes;
}

// A message the window cannot hold even alone is said before it goes out; nothing of it
// reaches the history, the log or the provider.
std::optional<TurnFailure> refuse_oversized_message(AgentSession& s, std::string_view prompt,
                                                    const std::vector<ai::ContentItem>& items) {
  if (prompt.empty() && items.empty()) return std::nullopt;
  const std::optional<uint64_t> window = known_window(s);
  if (!window) return std::nullopt;
  const uint64_t tokens = tokens_by_size(new_message_bytes(prompt, items));
  if (tokens <= *window) return std::nullopt;
  return TurnFailure::unsent(fmt::format(
      "the message was not sent: at about {} tokens by its size it alone passes the {}-token "
      "window of {} \xE2\x80\x94 send a part of it, or save it to a file and ask for it to be "
      "read in parts",
      tokens, *window, s.choice.model));
}

constexpr uint64_t kKeptWordForWord = 32768;

constexpr std::uint32_t kMostFoldsARun = 4;

// Whether a fold may be tried now: none yet of this kind, or steps taken since the last one.
bool may_fold_again(const TurnRun& r, const std::optional<std::size_t>& last) {
  return r.folds < kMostFoldsARun && (!last || r.s.conversation.history.size() > *last);
}

// Before a request: a history that passes the known window is folded first.
void fold_to_fit(TurnRun& r) {
  AgentSession& s = r.s;
  if (!may_fold_again(r, r.folded_to_fit_at) || !s.services.fold_history || s.cancelled()) return;
  const std::optional<uint64_t> window = known_window(s);
  if (!window) return;
  const uint64_t history = history_estimate(s.conversation.history);
  // A history within what a fold keeps word for word would come out of the fold no smaller.
  if (history <= kKeptWordForWord) return;
  const uint64_t tokens = tokens_by_size(s.conversation.system.size() + history);
  if (tokens <= *window) return;
  ++r.folds;
  (void)s.services.fold_history(s, tokens * 100 / *window);
  r.folded_to_fit_at = s.conversation.history.size();
}

// After the provider refused a request for its size: one fold a run, then the step again.
bool fold_after_refusal(TurnRun& r, const TurnFailure& f) {
  AgentSession& s = r.s;
  if (r.folded_after_refusal || !s.services.fold_history || s.cancelled()) return false;
  if (f.kind != TurnFailure::Kind::Provider && f.kind != TurnFailure::Kind::Typed) return false;
  if (!is_context_overflow_error(fmt_turn_failure(f))) return false;
  r.folded_after_refusal = true;
  return s.services.fold_history(s, std::nullopt) && !s.cancelled();
}

// Forgets a learned window that a request has just outgrown.
void probe_context_window(AgentSession& s, const ai::Usage& u) {
  ensure_window_probed(s);
  ContextWindowRecord& w = s.request.context_window;
  const uint64_t observed = ai::sat_add(u.input, u.output);
  if (!(w.learned && w.known && observed > w.window)) return;
  w.known = false;
  w.compact_at = 0;
  w.set_outside = false;
  if (!s.choice.config_dir) return;
  // The turn does not wait for the lesson: the thread owns copies of what it writes.
  write_lesson_in_background(
      "vx-window", [dir = *s.choice.config_dir, account = s.choice.account, model = s.choice.model,
                    observed] { (void)record_context_window(dir, account, model, observed); });
}

std::optional<std::string> last_model_text(const AgentSession& s) {
  if (s.conversation.history.empty() || s.conversation.history.back().role != ai::Role::Assistant)
    return std::nullopt;
  return message_text(s.conversation.history.back());
}

TurnOutcome ended_turn(const TurnRun& r, ai::StopReason stop, std::vector<std::string> follow_ups) {
  // A reply that left nothing in the history adds no text: the last message
  // is then the person's own, which is no answer.
  TurnOutcome out =
      finished_turn(r, stop,
                    r.s.request.answer_wanted ? r.running_answer + last_model_text(r.s).value_or("")
                                              : std::string());
  if (stop == ai::StopReason::EndTurn) out->follow_ups = std::move(follow_ups);
  return out;
}

constexpr std::string_view kNoAnswerCame =
    "[no answer to the message above was kept: it was cut off or never came]";

// The opening of a turn: the new user message, in its fixed order; a
// continuation turn opens none and takes only the shell-command notes.
void open_turn(TurnRun& r, std::string prompt, std::vector<ai::ContentItem> attachments) {
  AgentSession& s = r.s;
  if (s.services.wake_code_index) s.services.wake_code_index();
  for (ai::ContentItem& letter : drain_peer_letters(s.services.peers.get(), r.sink))
    attachments.push_back(std::move(letter));
  if (prompt.empty() && attachments.empty()) {
    std::vector<std::string> stay;
    for (std::string& note : s.conversation.pending_notes) {
      if (note.starts_with(kShellNotePrefix) && note.ends_with("</note>"))
        push_user_note(s, std::move(note));
      else
        stay.push_back(std::move(note));
    }
    s.conversation.pending_notes = std::move(stay);
    if (s.services.wait_for_turn_input)
      if (auto note = s.services.wait_for_turn_input()) push_user_note(s, std::move(*note));
  } else {
    start_person_turn_lists(s);
    s.request.folds_in_turn = 0;
    ai::Message m{ai::Role::User, std::move(attachments)};
    for (std::string& note : s.conversation.pending_notes)
      m.items.push_back(ai::ContentItem::make_text(std::move(note)));
    s.conversation.pending_notes.clear();
    if (s.services.take_todo_note)
      if (auto note = s.services.take_todo_note())
        m.items.push_back(ai::ContentItem::make_text(*note));
    const bool continue_word = prompt == kContinueNote || todo::is_continue_word(prompt);
    if (continue_word && s.services.render_todo)
      if (auto todo = s.services.render_todo())
        m.items.push_back(ai::ContentItem::make_text(*todo));
    if (s.services.wait_for_turn_input)
      if (auto note = s.services.wait_for_turn_input())
        m.items.push_back(ai::ContentItem::make_text(*note));
    if (takes_person_urls(s)) remember_urls_in_text(s, prompt);
    if (!is_blank(prompt)) {
      if (s.services.memory)
        if (std::optional<std::string> facts = recall_memory_for_turn(s, prompt))
          m.items.push_back(ai::ContentItem::make_text(std::move(*facts)));
    }
    if (!prompt.empty() && (m.items.empty() || !is_blank(prompt)))
      m.items.push_back(ai::ContentItem::make_text(std::move(prompt)));
    // A history that ends on the person's side had its answer cut (a process
    // killed in mid-stream leaves the request in the log and nothing after
    // it, a request that failed leaves it too): the new message must not
    // follow as a second user message in a row, which providers refuse or
    // read as one request. The gap is said where the answer would stand, and
    // the log keeps it with the new message.
    if (!s.conversation.history.empty() && s.conversation.history.back().role == ai::Role::User)
      s.conversation.history.push_back(ai::Message{
          ai::Role::Assistant, {ai::ContentItem::make_text(std::string(kNoAnswerCame))}});
    s.conversation.history.push_back(std::move(m));
  }
  if (s.services.permit) s.services.permit->declined.clear();
  if (!s.conversation.history.empty() && typed_text_of(s.conversation.history.back()) &&
      s.services.snapshots) {
    const size_t skip = s.conversation.history_starts_with_summary ? 1 : 0;
    uint64_t count = 0;
    for (size_t i = skip; i < s.conversation.history.size(); ++i)
      if (typed_text_of(s.conversation.history[i])) ++count;
    const uint64_t mark = count - 1 + s.conversation.person_messages_folded;
    s.services.snapshots->set_mark(mark);
  }
  r.wire = r.backend.backend_wire();
  if (auto* record = dynamic_cast<ai::BackendRecord*>(&r.backend))
    s.tooling.official_host = ai::is_official_api_host(*record);
  prepare_attachments(s, r.wire);
  check_attachment_limits(s);
}

// The last request after the step limit: the model sums up, no tool runs.
TurnOutcome wrap_up(TurnRun& r) {
  AgentSession& s = r.s;
  push_user_note(s, std::string(kStepLimitNote));
  send_harness(r, fmt::format("the limit on steps ({}) is spent: the model sums up what is done "
                              "and what is left \xE2\x80\x94 `steps` in settings.toml raises it",
                              s.request.step_limit));
  r.step = s.request.step_limit == std::numeric_limits<uint32_t>::max() ? s.request.step_limit
                                                                        : s.request.step_limit + 1;
  RequestResult res = classify_and_retry_request(s, r.backend, r.wire, r.sink);
  if (!res) return std::unexpected(recover_from_rejection(s, std::move(res.error()), r.step));
  ModelReply& reply = *res;
  add_step_usage(r.totals, reply.usage, reply.cost, reply.stream_error.has_value());
  charge_reply_to_todo(s, reply);
  r.sink(TurnEvent::step_end(reply.stop, reply.usage));
  if (reply.stream_error)
    return std::unexpected(
        TurnFailure::typed(reply.stream_error->first, reply.stream_error->second));
  const bool calls = drop_unfinished_items(
      s, ai::Message{ai::Role::Assistant, std::move(reply.items)}, reply.stop);
  if (!calls) {
    send_log_record(r);
    if (s.cancelled()) return finished_turn(r, ai::StopReason::Cancelled, "");
    return ended_turn(r, reply.stop, std::move(reply.follow_ups));
  }
  s.conversation.history.push_back(ai::Message{
      ai::Role::User,
      interrupted_call_results(tool_call_ids(s.conversation.history.back()), kStepLimitSpent)});
  send_log_record(r);
  return std::unexpected(TurnFailure::turn_limit(s.request.step_limit));
}

}  // namespace

std::optional<ai::RateLimitHeaders> backend_rate_limits(ai::ModelBackend& backend) {
  auto* record = dynamic_cast<ai::BackendRecord*>(&backend);
  if (!record) return std::nullopt;
  auto* http = std::get_if<ai::HttpApiBackend>(&record->variant());
  if (!http || !http->session) return std::nullopt;
  const ai::RateLimitHeaders& h = http->session->client().rate_limits;
  const bool any = h.requests_remaining || h.requests_limit || h.tokens_remaining ||
                   h.tokens_limit || h.window_seconds != 0 || h.reset_kind != ai::ResetKind::Unset;
  if (!any) return std::nullopt;
  return h;
}

void push_user_note(AgentSession& s, std::string text) {
  if (!s.conversation.history.empty() && s.conversation.history.back().role == ai::Role::User) {
    s.conversation.history.back().items.push_back(ai::ContentItem::make_text(std::move(text)));
    return;
  }
  s.conversation.history.push_back(
      ai::Message{ai::Role::User, {ai::ContentItem::make_text(std::move(text))}});
}

std::string message_text(const ai::Message& m) {
  std::string out;
  for (const ai::ContentItem& it : m.items)
    if (is_text_kind(it)) out += it.text;
  return out;
}

std::vector<std::string> tool_call_ids(const ai::Message& m) {
  std::vector<std::string> ids;
  for (const ai::ContentItem& it : m.items)
    if (it.kind == ai::ItemKind::ToolUse) ids.push_back(it.id);
  return ids;
}

std::vector<ai::ContentItem> interrupted_call_results(const std::vector<std::string>& ids,
                                                      std::string_view text) {
  std::vector<ai::ContentItem> out;
  out.reserve(ids.size());
  for (const std::string& id : ids)
    out.push_back(ai::ContentItem::make_tool_result(id, std::string(text), true));
  return out;
}

bool ends_with_question_call(std::string_view text) {
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.ends_with("\r")) text.remove_suffix(1);
  for (size_t lines = 0; lines < kNudgeLines; ++lines) {
    const size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (line.ends_with("\r")) line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.starts_with("<question")) {
      std::string_view rest = line.substr(9);
      if (rest.starts_with(">")) return true;
      if (!rest.empty() && is_blank(rest.front())) {
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        if (rest.starts_with("questions=")) return true;
      }
    }
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return false;
}

uint32_t step_limit_from_setting(uint64_t steps) {
  if (steps == 0 || steps >= std::numeric_limits<uint32_t>::max())
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(steps);
}

void send_harness(const TurnRun& r, std::string text) {
  r.sink(TurnEvent::notice(TurnEventKind::Harness, std::move(text)));
}

void send_log_record(const TurnRun& r) {
  TurnEvent e;
  e.kind = TurnEventKind::LogRecord;
  e.history = &r.s.conversation.history;
  r.sink(e);
}

TurnOutcome finished_turn(const TurnRun& r, ai::StopReason stop, std::string answer) {
  FinishedTurn f;
  // Back to the message that opened the turn: the last one of the person's that holds more
  // than tool results.
  for (auto it = r.s.conversation.history.rbegin(); it != r.s.conversation.history.rend(); ++it) {
    if (it->role == ai::Role::User) {
      if (std::ranges::any_of(it->items, [](const ai::ContentItem& item) {
            return item.kind != ai::ItemKind::ToolResult;
          }))
        break;
      continue;
    }
    for (ai::ContentItem& item : it->items) {
      if (item.kind != ai::ItemKind::Text || item.text.empty()) continue;
      item.text.fit();
      f.texts.push_back(item.text);
    }
  }
  f.usage = r.totals;
  f.answer = std::move(answer);
  f.step = r.step;
  f.stop = stop;
  return f;
}

TurnOutcome cancelled_turn(TurnRun& r, bool answer_calls) {
  AgentSession& s = r.s;
  std::string answer;
  for (auto it = s.conversation.history.rbegin();
       s.request.answer_wanted && it != s.conversation.history.rend(); ++it) {
    if (it->role != ai::Role::Assistant) continue;
    answer = message_text(*it);
    break;
  }
  if (answer_calls && !s.conversation.history.empty() &&
      s.conversation.history.back().role == ai::Role::Assistant)
    s.conversation.history.push_back(ai::Message{
        ai::Role::User,
        interrupted_call_results(tool_call_ids(s.conversation.history.back()), kInterrupted)});
  return finished_turn(r, ai::StopReason::Cancelled, std::move(answer));
}

CompactionCheck compaction_threshold_reached(const ContextWindowRecord& w, uint64_t tokens) {
  const uint64_t low = w.compact_at & ~kCompactAtTokens;
  if (low == 0) return {};
  bool reached = false;
  if (w.compact_at & kCompactAtTokens) {
    reached = tokens >= low;
  } else {
    reached = w.known && w.window != 0 &&
              static_cast<unsigned __int128>(tokens) * 100 >=
                  static_cast<unsigned __int128>(low) * w.window;
  }
  if (!reached) return {};
  uint64_t percent = 0;
  if (w.known && w.window != 0 && tokens != 0) {
    const unsigned __int128 p = static_cast<unsigned __int128>(tokens) * 100 / w.window;
    percent = p > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                       : static_cast<uint64_t>(p);
  }
  return {true, percent};
}

TurnOutcome run_agent_turn(AgentSession& s, ai::ModelBackend& backend, std::string prompt,
                           std::vector<ai::ContentItem> attachments, const TurnEventSink& sink) {
  TurnRun r{s, backend, sink, ai::Wire::Anthropic, {}, 0, 0, {}, 0, false, false};
  // A turn with the person's words learns the window afresh, before anything is sent.
  if ((!prompt.empty() || !attachments.empty()) && s.services.observed_window_probe &&
      !s.request.context_window.set_outside)
    s.request.context_window.probed = false;
  ensure_window_probed(s);
  if (std::optional<TurnFailure> refused = refuse_oversized_message(s, prompt, attachments))
    return std::unexpected(std::move(*refused));
  open_turn(r, std::move(prompt), std::move(attachments));
  // The person's words are on record before the first request goes out.
  send_log_record(r);
  if (s.request.step_limit == 0) return wrap_up(r);

  for (r.step = 1;; ++r.step) {
    fold_to_fit(r);
    RequestResult res = classify_and_retry_request(s, backend, r.wire, sink);
    if (std::optional<ai::RateLimitHeaders> budget = backend_rate_limits(backend)) {
      // Every front end's limits switch and the accounts window read the plan window from
      // the table; a refused answer carries it too.
      if (!s.choice.account.empty())
        limit_table().record_limit_headers(s.choice.account, limit_reading_from(*budget),
                                           now_millis() / 1000);
      TurnEvent e;
      e.kind = TurnEventKind::Budget;
      e.budget = *budget;
      sink(e);
    }
    if (!res) {
      TurnFailure failure = recover_from_rejection(s, std::move(res.error()), r.step);
      if (fold_after_refusal(r, failure)) {
        --r.step;  // the same step goes again over the folded history
        continue;
      }
      return std::unexpected(std::move(failure));
    }
    ModelReply& reply = *res;
    const bool stream_error = reply.stream_error.has_value();
    add_step_usage(r.totals, reply.usage, reply.cost, stream_error);
    charge_reply_to_todo(s, reply);
    r.last_request_tokens = ai::sat_add(reply.usage.input, reply.usage.output);
    // The next request weighs its history by this count rather than by an estimate.
    s.conversation.last_input_tokens = reply.usage.input;
    probe_context_window(s, reply.usage);
    sink(TurnEvent::step_end(reply.stop, reply.usage));
    if (stream_error)
      return std::unexpected(recover_from_rejection(
          s, TurnFailure::typed(reply.stream_error->first, reply.stream_error->second), r.step));

    const size_t before = s.conversation.history.size();
    const bool calls = drop_unfinished_items(
        s, ai::Message{ai::Role::Assistant, std::move(reply.items)}, reply.stop);
    const bool committed = s.conversation.history.size() > before;
    if (!committed &&
        (reply.stop == ai::StopReason::EndTurn || reply.stop == ai::StopReason::None) &&
        !s.cancelled()) {
      if (++r.empty_answers >= 2)
        return std::unexpected(recover_from_rejection(
            s, TurnFailure::typed(std::string(kEmptyAnswerType), std::string(kEmptyTwice)),
            r.step));
      send_harness(r, "the model sent back an empty answer; asking again");
      if (r.step >= s.request.step_limit) return wrap_up(r);
      continue;
    }
    r.empty_answers = 0;
    send_log_record(r);
    if (s.cancelled()) return cancelled_turn(r, calls);

    if (calls) {
      if (std::optional<TurnOutcome> end = run_tool_step(r)) return std::move(*end);
      // The step's results message is whole now, with what joined it.
      send_log_record(r);
    } else if (reply.stop == ai::StopReason::PauseTurn) {
      send_harness(r, "server search paused; continuing");
    } else if (drain_turn_queue(s, r.sink)) {
      if (s.services.take_todo_note)
        if (auto note = s.services.take_todo_note()) push_user_note(s, std::move(*note));
    } else if (reply.stop == ai::StopReason::MaxTokens && !s.conversation.history.empty() &&
               s.conversation.history.back().role == ai::Role::Assistant) {
      const uint32_t made = continuations_in_a_row(s.conversation.history);
      if (made >= kMaxContinuations) {
        send_harness(r,
                     "the answer broke off at the output limit again: say \xC2\xAB"
                     "continue\xC2\xBB "
                     "to go on");
        return ended_turn(r, ai::StopReason::MaxTokens, {});
      }
      if (s.request.answer_wanted) r.running_answer += message_text(s.conversation.history.back());
      s.conversation.history.push_back(ai::Message{
          ai::Role::User, {ai::ContentItem::make_text(std::string(kContinuationNote))}});
      send_harness(r, fmt::format("the answer broke off at the output limit: the model goes on "
                                  "where it stopped ({} of {})",
                                  made + 1, kMaxContinuations));
    } else if (reply.stop != ai::StopReason::EndTurn) {
      return ended_turn(r, reply.stop, {});
    } else if (should_nudge(s)) {
      push_user_note(s, std::string(kQuestionCallNote));
      send_harness(r, "the model wrote a question call as text: asking it to call the tool");
    } else {
      return ended_turn(r, ai::StopReason::EndTurn, std::move(reply.follow_ups));
    }
    if (r.step >= s.request.step_limit) return wrap_up(r);
  }
}

}  // namespace vx::core
