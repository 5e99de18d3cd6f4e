// The journal side of a rewind, on the thread that owns the recorder.
#include "core/session/rewind.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/session/load.h"
#include "core/session/log.h"
#include "core/session/recorder.h"
#include "core/session/tree.h"
#include "platform/check.h"

namespace vx::core::session {
namespace {

RecordPart part_of_kind(uint8_t kind) {
  switch (kind) {
    case kKindUserMessage:
    case kKindToolResults:
      return RecordPart::PersonMessage;
    case kKindAssistant:
      return RecordPart::ModelMessage;
    case kKindModel:
    case kKindTodo:
    case kKindGoal:
    case kKindSchedule:
    case kKindUltra:
    case kKindCommit:
    case kKindSigned:
      return RecordPart::Beside;
    default:
      return RecordPart::Parting;
  }
}

bool is_message_kind(uint8_t kind) {
  return kind == kKindUserMessage || kind == kKindToolResults || kind == kKindAssistant;
}

// The messages a compact record stands for.
size_t compacted_messages(const LogRecord& compact) {
  return static_cast<size_t>(
      std::count_if(compact.compact.begin(), compact.compact.end(), [](const LogRecord& r) {
        return r.kind == RecordKind::Message || r.kind == RecordKind::Summary;
      }));
}

// The branch as the history reads it: for each message the record that
// ends it (a message recorded in parts ends with its last part; a compact
// record stands for each of its messages), and the branch's meta record.
struct BranchMessages {
  std::vector<BranchStep> chain;  // root first
  std::vector<uint32_t> ids;      // one per history message
  std::vector<size_t> steps;      // the chain index of each id's record
  std::optional<uint32_t> meta;
};

std::expected<BranchMessages, SessionError> branch_messages(const SessionTree& tree,
                                                            uint32_t head) {
  BranchMessages b;
  b.chain = walk_branch(tree.entries, head, false);
  ContinuationTracker tracker;
  for (size_t k = 0; k < b.chain.size(); ++k) {
    const LogIndexEntry& e = b.chain[k].entry;
    const RecordPart part = part_of_kind(e.kind);
    const bool joined = tracker.joins(part, b.chain[k].gap_before);
    if (e.kind == kKindMeta) {
      b.meta = e.id;
    } else if (is_message_kind(e.kind)) {
      if (joined && !b.ids.empty()) {
        b.ids.back() = e.id;
        b.steps.back() = k;
      } else {
        b.ids.push_back(e.id);
        b.steps.push_back(k);
      }
    } else if (e.kind == kKindSummary) {
      b.ids.push_back(e.id);
      b.steps.push_back(k);
    } else if (e.kind == kKindCompact) {
      ParsedLine line = VX_TRY(read_session_record(tree, e.id));
      const size_t n = compacted_messages(line.record);
      b.ids.insert(b.ids.end(), n, e.id);
      b.steps.insert(b.steps.end(), n, k);
    }
  }
  return b;
}

void take_loaded_state(SessionRecorder& r, LoadedSession& loaded) {
  const RestoredState& st = loaded.state;
  if (st.model)
    r.recorded_model = std::make_pair(*st.model, st.effort);
  else
    r.recorded_model.reset();
  r.recorded_todo = st.todo_json;
  r.recorded_goal = st.goal;
  r.goal_log_goal = st.goal;
  r.recorded_schedules = st.schedules;
  r.recorded_ultra = st.ultra;
  r.commits = std::move(loaded.commits);
  r.journal = std::move(loaded.signatures);
}

// The message lies inside compacted record `t`: a shortened copy of the block
// takes its place, as a sibling of it.
std::expected<void, SessionError> shorten_compaction(SessionRecorder& r, const SessionTree& tree,
                                                     uint32_t t, size_t position,
                                                     const std::vector<ai::Message>& kept) {
  ParsedLine line = VX_TRY(read_session_record(tree, t));
  LoadedSession loaded = VX_TRY(load_session_log(tree, t));
  if (!line.parent || *line.parent == 0) return std::unexpected(history_rewind_error(position));
  LogRecord shorter;
  shorter.kind = RecordKind::Compact;
  size_t messages = 0;
  for (LogRecord& item : line.record.compact) {
    const bool message = item.kind == RecordKind::Message || item.kind == RecordKind::Summary;
    if (message && messages == position) break;
    messages += message ? 1 : 0;
    shorter.compact.push_back(std::move(item));
  }
  VX_TRY_VOID(sync_session_log(r));
  LogFile* log = VX_TRY(ensure_recorder(r));
  const std::optional<uint32_t> head = log->head;
  log->head = *line.parent;
  if (auto written = record_compaction(r, shorter, position); !written) {
    if (r.log) r.log->head = head;
    return std::unexpected(written.error());
  }
  // The commits and spend records before the rewind point stay, as in the shortened block.
  std::erase_if(loaded.commits, [&](const auto& c) { return c.first > position; });
  std::erase_if(loaded.signatures, [&](const auto& s) { return s.first > position; });
  take_loaded_state(r, loaded);
  note_recorded_history(r, kept);
  r.open_user = false;
  return {};
}

}  // namespace

std::expected<std::vector<CommitRecord>, SessionError> rewind_journal(
    SessionRecorder& r, size_t position, const std::vector<ai::Message>& kept) {
  if (!r.log || !r.log->head) {
    if (position != 0) return std::unexpected(history_rewind_error(position));
    return std::vector<CommitRecord>{};
  }
  // The tree is read from the file: what waits in memory goes out first.
  VX_TRY_VOID(flush_session_log(*r.log));
  const SessionTree tree{r.log->path, r.log->entries, r.log->start};
  const uint32_t head = *r.log->head;
  BranchMessages b = VX_TRY(branch_messages(tree, head));

  uint32_t t = 0;
  size_t step = 0;
  if (position > 0) {
    if (b.ids.size() < position) return std::unexpected(history_rewind_error(position));
    t = b.ids[position - 1];
    step = b.steps[position - 1];
  } else {
    if (!b.meta) return std::unexpected(history_rewind_error(position));
    t = *b.meta;
    step = 0;
  }
  std::vector<CommitRecord> commits = commits_after(r, position);
  const size_t same = static_cast<size_t>(
      std::find_if(b.ids.begin(), b.ids.end(), [&](uint32_t id) { return id != t; }) -
      b.ids.begin());
  if (same > position) {
    VX_TRY_VOID(shorten_compaction(r, tree, t, position, kept));
    return commits;
  }

  // Commits and spend records made after message P-1 and before message P
  // belong to what stays.
  for (size_t k = step + 1; k < b.chain.size(); ++k) {
    const uint8_t kind = b.chain[k].entry.kind;
    if (kind == kKindCommit || kind == kKindSigned) {
      t = b.chain[k].entry.id;
      continue;
    }
    if (is_message_kind(kind) || kind == kKindSummary || kind == kKindCompact || kind == kKindMeta)
      break;
  }
  const bool known = std::any_of(tree.entries.begin(), tree.entries.end(),
                                 [&](const LogIndexEntry& e) { return e.id == t; });
  if (!known)
    return std::unexpected(SessionError{SessionErrorKind::InvalidInput,
                                        fmt::format("there is no record {} in the session", t)});
  LoadedSession loaded = VX_TRY(load_session_log(tree, t));
  bool marked = head == t;
  if (!marked) {
    for (const LogIndexEntry& e : tree.entries)
      if (e.id == head) marked = e.kind == kKindHead && e.parent == t;
  }
  if (!marked) {
    session_log_append(*r.log, t, LogRecord::head());
    VX_TRY_VOID(sync_session_log(r));
  }
  take_loaded_state(r, loaded);
  note_recorded_history(r, kept);
  // A head record parts the next message of the person from what stands
  // before it.
  if (!marked || (r.log->head && *r.log->head != t)) {
    r.open_user = false;
    r.tail.clear();
  }
  return commits;
}

}  // namespace vx::core::session
