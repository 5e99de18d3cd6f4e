// The transcript tail and its notes.
#include "core/session/transcript_tail.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/session/recorder.h"

namespace vx::core::session {
namespace {

// Thinking, results and attachments are not what the transcript grows by.
size_t counted_size(const ai::Message& m) {
  size_t n = 0;
  for (const ai::ContentItem& it : m.items) {
    switch (it.kind) {
      case ai::ItemKind::Text:
      case ai::ItemKind::Server:
        n += it.text.size();
        break;
      case ai::ItemKind::ToolUse:
        n += it.name.size() + it.arguments.size();
        break;
      default:
        break;
    }
  }
  return n;
}

bool starts_turn(const ai::Message& m) {
  return m.role == ai::Role::User &&
         std::none_of(m.items.begin(), m.items.end(), [](const ai::ContentItem& it) {
           return it.kind == ai::ItemKind::ToolResult;
         });
}

}  // namespace

size_t transcript_tail_start(const std::vector<ai::Message>& history) {
  size_t start = history.size();
  size_t bytes = 0;
  // The message that carries the sum past the bound is still taken.
  while (start > 0 && history.size() - start < kTailMessages && bytes <= kTailBytes) {
    --start;
    bytes += counted_size(history[start]);
  }
  if (start == 0) return 0;
  for (size_t i = start; i < history.size(); ++i)
    if (starts_turn(history[i])) return i;
  return start;
}

std::vector<ai::Message> clone_transcript_tail(const std::vector<ai::Message>& history,
                                               size_t start) {
  start = std::min(start, history.size());
  return {history.begin() + static_cast<std::ptrdiff_t>(start), history.end()};
}

std::vector<TranscriptNote> transcript_notes(const SessionRecorder& r, size_t start) {
  std::vector<TranscriptNote> notes;
  auto commit = r.commits.begin();
  auto signature = r.journal.begin();
  // Both lists are in the journal's order, which is the order of positions.
  while (commit != r.commits.end() || signature != r.journal.end()) {
    const bool take_signature = signature != r.journal.end() &&
                                (commit == r.commits.end() || signature->first <= commit->first);
    TranscriptNote note;
    if (take_signature) {
      note.position = signature->first;
      note.signature = signature->second;
      ++signature;
    } else {
      note.position = commit->first;
      note.commit = commit->second;
      ++commit;
    }
    if (note.position < start) continue;
    note.position -= start;
    notes.push_back(std::move(note));
  }
  return notes;
}

std::string count_phrase(size_t n, std::string_view words) {
  if (n == 1) return fmt::format("1 {}", words);
  return fmt::format("{} {}s", n, words);
}

std::string history_summary(std::string_view id, size_t count, size_t shown) {
  std::string text =
      fmt::format("session {}: {} in the history", id, count_phrase(count, "message"));
  if (shown < count) text += fmt::format(", the last {} shown", shown);
  return text;
}

void append_load_notes(std::string& report, const SessionRecorder& r) {
  if (r.gaps > 0) report += fmt::format("; {} passed over", count_phrase(r.gaps, "damaged record"));
  if (r.continued_from && !r.log)
    report += fmt::format(
        "; {}: a newer vexmoor wrote a record into it that this version does not know and must "
        "not write past, so it is read-only here and left as it is; the conversation goes on in "
        "session {}",
        r.continued_from->first, session_id_of(r));
}

}  // namespace vx::core::session
