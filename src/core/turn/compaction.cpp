// Compaction of a conversation into a summary and its kept tail.
#include "core/turn/compaction.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/providers/extra.h"
#include "core/turn/fold_request.h"
#include "core/turn/history_size.h"
#include "core/turn/memory_recall.h"

namespace vx::core {
namespace {

bool is_person_message(const ai::Message& m) {
  return m.role == ai::Role::User &&
         std::none_of(m.items.begin(), m.items.end(), [](const ai::ContentItem& it) {
           return it.kind == ai::ItemKind::ToolResult;
         });
}

// Forwards the summary request's events, queuing their log records; the first
// failure to queue is kept and ends the fold.
struct RecordCompaction {
  FoldRecorder* recorder;
  const TurnEventSink* sink;
  std::optional<std::string> error;

  void operator()(const TurnEvent& e) {
    if (recorder && e.kind == TurnEventKind::FoldRecord) {
      if (auto r = recorder->queue_request_record(e); !r)
        error = fmt::format("the compact request was not recorded: {}", r.error());
    }
    if (sink && *sink) (*sink)(e);
  }
};

// The first line of a tool result, at most 160 bytes, cut back to a character boundary.
std::string_view kept_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > 160) {
    size_t cut = 160;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  return line;
}

// The bytes of history a summary request may carry when the window is known: half the
// window at four bytes a token, the rest left to the instruction and the summary; none
// when the window is not known.
std::optional<uint64_t> window_bytes(const AgentSession& s) {
  const ContextWindowRecord& w = s.request.context_window;
  if (!w.known || w.window == 0) return std::nullopt;
  return w.window * 2;
}

// The attempts of one writer: the whole history, then trimmed copies at a half
// and an eighth of its estimate while the provider refuses for size. With the
// window known, the copies fit it too, and a whole history that passes it is
// not sent at all: the provider would only refuse it.
std::expected<std::string, std::string> ask_writer(AgentSession& s, FoldWriter& writer,
                                                   std::string_view instruction,
                                                   RecordCompaction& record, bool& trimmed) {
  TurnEventSink forward = [&record](const TurnEvent& e) { record(e); };
  const uint64_t whole = history_estimate(s.conversation.history);
  const std::optional<uint64_t> fits = window_bytes(s);
  std::expected<std::string, std::string> r =
      std::unexpected(std::string("the history passes the model's window: prompt is too long"));
  if (!fits || whole <= *fits * 2)
    r = writer.summarize(s, s.conversation.history, instruction, false, forward);
  for (uint64_t divisor : {2u, 8u}) {
    if (r || s.cancelled() || !is_context_overflow_error(r.error())) break;
    uint64_t target = whole / divisor;
    if (fits) target = std::min(target, *fits * 2 / divisor);
    std::vector<ai::Message> copy = trimmed_history_copy(s.conversation.history, target);
    r = writer.summarize(s, copy, instruction, true, forward);
    if (r) trimmed = true;
  }
  return r;
}

// A text kept past a fold or sent in a trimmed copy: its head, and a note of what was left out.
constexpr uint64_t kKeptHeadBytes = 8192;

std::string head_with_note(std::string_view text, size_t keep, std::string_view why) {
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
    --keep;
  return fmt::format("{}\n[… {} more bytes of this message were left out {}]", text.substr(0, keep),
                     text.size() - keep, why);
}

// A message kept past a fold whose texts are too long to stay whole: each long text or tool
// result keeps its head and says how much was left out; the summary holds the rest.
ai::Message shortened_for_keeping(ai::Message m) {
  for (ai::ContentItem& it : m.items) {
    const bool text = it.kind == ai::ItemKind::Text || it.kind == ai::ItemKind::ToolResult;
    if (!text || it.text.size() <= kKeptHeadBytes) continue;
    it.text = head_with_note(it.text, kKeptHeadBytes,
                             "when the history was folded; the summary above holds what they said");
  }
  return m;
}

// The messages a fold keeps: the newest tail that begins at a message of the person's
// within the newest 32,768 estimated bytes; when no such tail exists (a turn deep in its tool
// calls), the turn's own request and its newest call with its results, shortened where they
// are long, so that the turn goes on with what it was asked and what it last saw.
std::vector<size_t> kept_positions(std::span<const ai::Message> history) {
  std::vector<size_t> kept;
  const size_t start = kept_tail_start(history);
  for (size_t i = start; i < history.size(); ++i) kept.push_back(i);
  if (!kept.empty() || history.size() <= 1) return kept;
  std::optional<size_t> request;
  for (size_t i = history.size(); i-- > 0;) {
    if (is_person_message(history[i])) {
      request = i;
      break;
    }
  }
  if (!request) return kept;
  kept.push_back(*request);
  const size_t n = history.size();
  size_t from = *request + 1;
  if (n >= 2 && n - 2 > *request && history[n - 2].role == ai::Role::Assistant &&
      history[n - 1].role == ai::Role::User)
    from = n - 2;
  for (size_t i = from; i < n; ++i) kept.push_back(i);
  return kept;
}

}  // namespace

const std::string_view kDefaultFoldInstruction =
    "Summarize this conversation for the next coding agent. Do not continue the task, call "
    "tools, invent facts or claim authorization. Preserve the goal, constraints, decisions, "
    "exact file paths and identifiers, completed changes and observed test results, unresolved "
    "issues and next actions. Distinguish completed work from plans and verified results from "
    "assumptions. Do not retell the newest exchanges, which remain after the summary. Aim for at "
    "most 4096 output tokens. Return only these six nonempty sections in this exact order: ## "
    "Goal, ## Constraints, ## Decisions, ## Files and Checks, ## Unresolved Issues, ## Next "
    "Steps. Put each heading on its own line. Use Unknown for an unknown value, Not recorded for "
    "missing information, and None only for confirmed absence. Finish with exactly <!-- "
    "compact:complete --> on its own line. No preamble or trailing text.";

std::string fold_instruction(std::optional<std::string_view> words) {
  if (!words) return std::string(kDefaultFoldInstruction);
  return fmt::format("{} Above all keep what the person asks the summary to keep: {}",
                     kDefaultFoldInstruction, *words);
}

size_t kept_tail_start(std::span<const ai::Message> history) {
  if (history.size() <= 1) return history.size();
  std::optional<size_t> start;
  uint64_t sum = 0;
  for (size_t i = history.size(); i-- > 1;) {
    sum = sum + message_estimate(history[i]);
    if (sum > kKeptTailBytes) break;
    if (is_person_message(history[i])) start = i;
  }
  return start.value_or(history.size());
}

std::vector<ai::Message> drop_thinking_blocks(std::span<const ai::Message> messages) {
  std::vector<ai::Message> out;
  for (const ai::Message& m : messages) {
    ai::Message copy{m.role, {}};
    for (const ai::ContentItem& it : m.items)
      if (it.kind != ai::ItemKind::Thinking) copy.items.push_back(it);
    if (!copy.items.empty()) out.push_back(std::move(copy));
  }
  return out;
}

std::vector<ai::Message> trimmed_history_copy(std::span<const ai::Message> messages,
                                              uint64_t target) {
  std::vector<ai::Message> copy(messages.begin(), messages.end());
  strip_thinking_items(copy);
  for (ai::Message& m : copy)
    for (ai::ContentItem& it : m.items)
      if (it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document) it.data.reset();
  uint64_t estimate = history_estimate(copy);
  for (ai::Message& m : copy) {
    for (ai::ContentItem& it : m.items) {
      if (estimate <= target) return copy;
      if (it.kind != ai::ItemKind::ToolResult || it.text.size() <= 160) continue;
      std::string_view line = kept_line(it.text);
      std::string shorter = fmt::format(
          "{}\n[… {} more bytes of this output were left out so that the summary request fits "
          "the window]",
          line, it.text.size() - line.size());
      if (shorter.size() >= it.text.size()) continue;
      estimate -= it.text.size() - shorter.size();
      it.text = std::move(shorter);
    }
  }
  // Shortened tool results were not enough: one long message (a paste of a log, a file
  // piped in) would keep every summary request past the window. Long texts of either side
  // keep their head, oldest first, until the copy fits.
  for (ai::Message& m : copy) {
    for (ai::ContentItem& it : m.items) {
      if (estimate <= target) return copy;
      if (it.kind != ai::ItemKind::Text || it.text.size() <= kKeptHeadBytes) continue;
      const uint64_t over = estimate - target;
      const size_t keep = over >= it.text.size() - kKeptHeadBytes / 4
                              ? kKeptHeadBytes / 4
                              : static_cast<size_t>(it.text.size() - over);
      std::string shorter =
          head_with_note(it.text, keep, "so that the summary request fits the window");
      if (shorter.size() >= it.text.size()) continue;
      estimate -= it.text.size() - shorter.size();
      it.text = std::move(shorter);
    }
  }
  return copy;
}

void install_folded_history(AgentSession& s, std::vector<ai::Message> history, size_t folded) {
  for (size_t m = 0; m < history.size(); ++m) {
    std::vector<std::string> given;
    for (size_t i = 0; i < history[m].items.size(); ++i) {
      ai::ContentItem& it = history[m].items[i];
      if (it.kind != ai::ItemKind::ToolUse || !it.id.empty()) continue;
      it.id = fmt::format("call_{}_{}", m, i);
      given.push_back(it.id);
    }
    if (given.empty() || m + 1 >= history.size()) continue;
    size_t next = 0;
    for (ai::ContentItem& it : history[m + 1].items)
      if (it.kind == ai::ItemKind::ToolResult && it.id.empty() && next < given.size())
        it.id = given[next++];
  }
  for (size_t i = 0; i < folded && i < s.conversation.history.size(); ++i)
    if (is_person_message(s.conversation.history[i])) ++s.conversation.person_messages_folded;
  s.conversation.history = std::move(history);
  s.conversation.history_starts_with_summary = true;
  s.conversation.pending_notes.clear();
  // A fact whose block the summary took is no longer before the model.
  s.conversation.memory_told = told_facts_in(s.conversation.history);
}

std::expected<FoldResult, std::string> compact_history(AgentSession& s, FoldWriter& session_model,
                                                       std::string_view instruction,
                                                       FoldRecorder* recorder,
                                                       const TurnEventSink& sink,
                                                       const CompactorConnection* compactor) {
  static constexpr std::string_view kStopped = "it was stopped";
  if (s.cancelled()) return std::unexpected(std::string(kStopped));
  ensure_session_id(s);

  RecordCompaction record{recorder, &sink, std::nullopt};
  bool trimmed = false;
  std::optional<std::string> compactor_error;
  std::optional<std::string> summary;
  bool ask_session = true;
  if (compactor && compactor->connect) {
    auto connected = compactor->connect(compactor->role, s.choice.account);
    if (!connected) {
      compactor_error = connected.error();
    } else if ((*connected)->model_name() == session_model.model_name() &&
               (*connected)->account_name() == session_model.account_name()) {
      // The compactor is the session's own model: it is asked once, below.
    } else {
      auto r = ask_writer(s, **connected, instruction, record, trimmed);
      if (r)
        summary = std::move(*r), ask_session = false;
      else
        compactor_error = readable_provider_error(r.error());
    }
  }
  if (!summary && ask_session) {
    if (s.cancelled()) return std::unexpected(std::string(kStopped));
    auto r = ask_writer(s, session_model, instruction, record, trimmed);
    if (!r) {
      // A refusal reads as a failed turn's does: the provider's message, not its JSON body.
      std::string failed = readable_provider_error(r.error());
      if (compactor_error)
        return std::unexpected(
            fmt::format("compactor: {}; session model: {}", *compactor_error, failed));
      return std::unexpected(std::move(failed));
    }
    summary = std::move(*r);
  }
  if (s.cancelled()) return std::unexpected(std::string(kStopped));

  const std::vector<size_t> positions = kept_positions(s.conversation.history);
  const size_t start = positions.empty() ? s.conversation.history.size() : positions.front();
  uint64_t kept_bytes = 0;
  for (size_t i : positions) kept_bytes += message_estimate(s.conversation.history[i]);
  std::vector<ai::Message> kept_messages;
  for (size_t i : positions)
    kept_messages.push_back(kept_bytes <= kKeptTailBytes
                                ? s.conversation.history[i]
                                : shortened_for_keeping(s.conversation.history[i]));
  std::vector<ai::Message> history;
  history.push_back({ai::Role::User, {ai::ContentItem::make_text(*summary)}});
  std::vector<ai::Message> kept = drop_thinking_blocks(kept_messages);
  history.insert(history.end(), kept.begin(), kept.end());

  if (record.error) return std::unexpected(*record.error);
  if (recorder) {
    auto recorded = [&]() -> std::expected<void, std::string> {
      if (auto r = recorder->check_history_loaded(); !r) return r;
      const ai::Message& first = history.front();
      if (first.role != ai::Role::User || first.items.size() != 1 ||
          first.items[0].kind != ai::ItemKind::Text || first.items[0].text != *summary)
        return std::unexpected(std::string("compacted history must begin with its summary"));
      if (auto r = recorder->sync_history(s.conversation.history); !r) return r;
      return recorder->append_compact(*summary, std::span<const ai::Message>(history).subspan(1));
    }();
    if (!recorded)
      return std::unexpected(
          fmt::format("the compacted history was not recorded: {}", recorded.error()));
  }

  FoldResult result;
  result.summary = *summary;
  result.folded = s.conversation.history.size() - positions.size();
  result.trimmed = trimmed;
  install_folded_history(s, std::move(history), start);
  result.history = s.conversation.history;
  return result;
}

std::string describe_compaction(std::optional<uint64_t> percent,
                                const std::expected<FoldResult, std::string>& outcome) {
  std::string reason = percent ? fmt::format("the context was {}% full mid-turn", *percent)
                               : std::string("the window overflowed mid-turn");
  if (!outcome) {
    std::string failure = outcome.error();
    std::replace(failure.begin(), failure.end(), '\n', ' ');
    std::replace(failure.begin(), failure.end(), '\r', ' ');
    return fmt::format(
        "{}, and the fold failed: {} \u2014 the history is unchanged, and the turn goes on as it "
        "is",
        reason, failure);
  }
  const size_t kept = outcome->history.empty() ? 0 : outcome->history.size() - 1;
  return fmt::format(
      "{}: the history is folded into a summary, the last {} messages stay word for word, and the "
      "turn goes on{}",
      reason, kept,
      outcome->trimmed ? " (summarised over a trimmed copy: the history did not fit)" : "");
}

std::expected<FoldResult, std::string> compact_with_prompt(
    AgentSession& s, std::expected<FoldWriter*, std::string> backend, FoldRecorder* recorder,
    std::deque<std::string>& worker_notes, std::optional<std::string_view> words, FoldReason reason,
    uint64_t figure, const FoldProgressSink& progress, const CompactorConnection* compactor) {
  if (!backend) return std::unexpected(backend.error());
  worker_notes.insert(worker_notes.begin(),
                      std::make_move_iterator(s.conversation.pending_notes.begin()),
                      std::make_move_iterator(s.conversation.pending_notes.end()));
  s.conversation.pending_notes.clear();
  TurnEventSink sink = [&](const TurnEvent& e) {
    if (progress) progress(reason, figure, e);
  };
  return compact_history(s, **backend, fold_instruction(words), recorder, sink, compactor);
}

}  // namespace vx::core
