// The branch loader. It walks from the head back, reading through one window
// placed to end at the line it needs: the older neighbours on the branch are
// usually just before it in the file, so one read serves many records.
#include "core/session/load.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/session/fileio.h"
#include "platform/check.h"
#include "platform/pages.h"
#include "platform/text/strings.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

void apply_state_record(SeenFlags& seen, LogRecord record, RestoredState& state) {
  switch (record.kind) {
    case RecordKind::Model:
      if (seen.model) return;
      seen.model = true;
      state.model = std::move(record.model);
      state.effort = record.effort;
      return;
    case RecordKind::Todo:
      if (seen.todo) return;
      seen.todo = true;
      state.todo_json = std::move(record.todo_json);
      return;
    case RecordKind::Goal:
      if (seen.goal) return;
      seen.goal = true;
      state.goal = std::move(record.goal);
      return;
    case RecordKind::Schedule:
      if (seen.schedule) return;
      seen.schedule = true;
      state.schedules = std::move(record.schedules);
      return;
    case RecordKind::Ultra:
      if (seen.ultra) return;
      seen.ultra = true;
      state.ultra = std::move(record.ultra);
      return;
    case RecordKind::Compact:
      for (auto it = record.compact.rbegin(); it != record.compact.rend(); ++it)
        apply_state_record(seen, std::move(*it), state);
      return;
    default:
      return;
  }
}

bool apply_branch_record(LoadedSession& s, LogRecord&& record, SeenFlags& seen) {
  switch (record.kind) {
    case RecordKind::Meta:
      return false;
    case RecordKind::Message:
      s.messages.push_back(std::move(record.message));
      return true;
    case RecordKind::Summary: {
      ai::Message m;
      m.items.push_back(ai::ContentItem::make_text(std::move(record.text)));
      s.messages.push_back(std::move(m));
      s.summarized = true;
      return false;
    }
    case RecordKind::Compact:
      for (auto it = record.compact.rbegin(); it != record.compact.rend(); ++it)
        if (!apply_branch_record(s, std::move(*it), seen)) break;
      return false;
    case RecordKind::Commit:
      s.commits.emplace_back(s.messages.size(), std::move(record.commit));
      return true;
    case RecordKind::Signed:
      s.signatures.emplace_back(s.messages.size(), std::move(record.signature));
      return true;
    case RecordKind::Head:
      return true;
    default:
      apply_state_record(seen, std::move(record), s.state);
      return true;
  }
}

namespace {

constexpr uint64_t kWindowBytes = 262144;
// Heap taken per record beside its texts: the message's item and the shared
// text's block.
constexpr uint64_t kRecordOverhead = 512;
// Below this the pages the parse takes are too few to be worth mapping first.
constexpr uint64_t kRoomWorthMapping = 262144;
// The most mapped ahead: a block past glibc's mmap bound (32 MiB as the
// program sets it) would be unmapped again when freed, its mapping wasted.
constexpr uint64_t kMostRoomMapped = uint64_t{16} << 20;

// The branch's texts are about as long as its lines and each is a fresh
// allocation: page by page, each first write to the heap's new top would
// fault on its own, and on a virtual machine every fault is dear. The room
// is mapped in one call and handed back to the allocator, which keeps it at
// its top (the program raises glibc's trim and mmap bounds at start), so
// the parse writes into pages already there. Best effort: elsewhere the
// pages fault as before.
// A snapshot line that does not read: what is wrong with it, and the record to
// resume instead. The parser's own words may already say "invalid compact
// snapshot"; the sentence says it once.
std::string compact_snapshot_fault(std::string_view parse_error, uint32_t parent) {
  constexpr std::string_view kHead = "invalid compact snapshot";
  std::string_view rest = parse_error;
  if (rest.starts_with(kHead)) rest.remove_prefix(kHead.size());
  if (rest.starts_with(": ")) rest.remove_prefix(2);
  if (rest.empty()) return fmt::format("{}; resume its parent {}", kHead, parent);
  return fmt::format("{}: {}; resume its parent {}", kHead, rest, parent);
}

void map_room_for_branch(uint64_t bytes) {
  if (bytes < kRoomWorthMapping) return;
  bytes = std::min(bytes, kMostRoomMapped);
  void* room = std::malloc(static_cast<size_t>(bytes));
  if (room == nullptr) return;
  platform::map_for_writing(room, static_cast<size_t>(bytes));
  std::free(room);
}

void shift_positions(LoadedSession& s, size_t above, bool up) {
  auto fix = [&](size_t& pos) {
    if (pos > above) pos = up ? pos + 1 : pos - 1;
  };
  for (auto& c : s.commits) fix(c.first);
  for (auto& g : s.signatures) fix(g.first);
}

bool has_call(const ai::Message& m, const std::string& id) {
  return std::any_of(m.items.begin(), m.items.end(), [&](const ai::ContentItem& b) {
    return b.kind == ai::ItemKind::ToolUse && b.id == id;
  });
}

bool has_result(const ai::Message& m, const std::string& id) {
  return std::any_of(m.items.begin(), m.items.end(), [&](const ai::ContentItem& b) {
    return b.kind == ai::ItemKind::ToolResult && b.id == id;
  });
}

// Tool results whose call was lost with a line are taken out; messages left
// empty go too.
void repair_orphans(LoadedSession& s) {
  auto& msgs = s.messages;
  size_t i = 0;
  while (i < msgs.size()) {
    const ai::Message* prev = i > 0 ? &msgs[i - 1] : nullptr;
    auto& items = msgs[i].items;
    std::erase_if(items, [&](const ai::ContentItem& b) {
      return b.kind == ai::ItemKind::ToolResult && (!prev || !has_call(*prev, b.id));
    });
    if (!items.empty()) {
      ++i;
      continue;
    }
    msgs.erase(msgs.begin() + static_cast<ptrdiff_t>(i));
    shift_positions(s, i, false);
  }
}

// Calls that never got a result (a turn cut short) get an error result, so
// the conversation can be sent to a provider again. The log cannot tell a
// call that never started from one that ran and whose result was lost with
// the process, so the result says it may have run: the model then looks
// before doing it again. Where the person's message after the call holds
// some results already, the missing ones join them, after the results.
void repair_dangling_calls(LoadedSession& s) {
  auto& msgs = s.messages;
  for (size_t i = 0; i < msgs.size(); ++i) {
    ai::Message* next = i + 1 < msgs.size() && !msgs[i + 1].items.empty() ? &msgs[i + 1] : nullptr;
    std::vector<std::string> ids;
    for (const auto& b : msgs[i].items)
      if (b.kind == ai::ItemKind::ToolUse && (!next || !has_result(*next, b.id)))
        ids.push_back(b.id);
    if (ids.empty()) continue;
    std::vector<ai::ContentItem> made;
    for (auto& id : ids)
      made.push_back(
          ai::ContentItem::make_tool_result(std::move(id), std::string(kUnrecordedCall), true));
    if (next && next->role == ai::Role::User &&
        next->items.front().kind == ai::ItemKind::ToolResult) {
      auto after = std::find_if(next->items.begin(), next->items.end(),
                                [](const auto& b) { return b.kind != ai::ItemKind::ToolResult; });
      next->items.insert(after, std::make_move_iterator(made.begin()),
                         std::make_move_iterator(made.end()));
      continue;
    }
    msgs.insert(msgs.begin() + static_cast<ptrdiff_t>(i + 1),
                ai::Message{ai::Role::User, std::move(made)});
    shift_positions(s, i, true);
    ++i;
  }
}

// Messages recorded in parts (results written as their calls ended) become
// the one message they were; `joins[i]` says message i continues i - 1.
void join_continuations(LoadedSession& s, const std::vector<bool>& joins) {
  for (size_t i = s.messages.size(); i-- > 1;) {
    if (!joins[i]) continue;
    join_message_part(s.messages[i - 1], std::move(s.messages[i]));
    s.messages.erase(s.messages.begin() + static_cast<ptrdiff_t>(i));
    shift_positions(s, i, false);
  }
}

}  // namespace

std::expected<LoadedSession, SessionError> load_session_log(const SessionTree& tree,
                                                            uint32_t head_id) {
  LoadedSession s;
  const auto& all = tree.entries;
  const std::vector<BranchStep> chain = walk_branch(all, head_id, false);
  if (chain.empty()) return s;
  platform::UniqueFd fd(open_cloexec(tree.path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", tree.path), errno));
  s.messages.reserve(chain.size());

  const uint64_t indexed_end = all.back().line_end();
  const uint64_t window_size = std::min<uint64_t>(kWindowBytes, indexed_end);
  uint64_t branch_bytes = 0;
  for (const BranchStep& step : chain) branch_bytes += step.entry.length + kRecordOverhead;
  map_room_for_branch(branch_bytes + window_size);
  std::string window, long_line;
  // The buffers are read into whole, so they are sized without being zeroed.
  const auto fill = [](std::string& buf, size_t n) { platform::resize_for_overwrite(buf, n); };
  uint64_t win_start = 0, win_len = 0;
  SeenFlags seen;
  // What each record of the chain was, newest first, and the message it gave.
  struct Met {
    RecordPart part = RecordPart::Parting;
    bool gap_before = false;
    size_t message = SIZE_MAX;
  };
  std::vector<Met> met;
  met.reserve(chain.size());

  for (size_t k = chain.size(); k-- > 0;) {
    const LogIndexEntry& e = chain[k].entry;
    met.push_back(Met{RecordPart::Parting, chain[k].gap_before, SIZE_MAX});
    if (chain[k].gap_before) ++s.breaks;
    if (e.kind == kKindUnknown || e.kind == kKindUnknownCritical) continue;

    std::string_view bytes;
    const uint64_t r = e.offset, l = e.length;
    if (l > window_size) {
      fill(long_line, l);
      VX_TRY_VOID(pread_exact(fd.get(), r, l, long_line.data()));
      bytes = long_line;
    } else {
      if (!(r >= win_start && r + l <= win_start + win_len)) {
        win_start = r + l < window_size ? 0 : r + l - window_size;
        win_len = r + l - win_start;
        fill(window, win_len);
        VX_TRY_VOID(pread_exact(fd.get(), win_start, win_len, window.data()));
      }
      bytes = std::string_view(window).substr(r - win_start, l);
    }
    ParsedLine parsed;
    if (auto read = parse_session_line_into(bytes, parsed); !read) {
      if (e.kind == kKindCompact)
        return std::unexpected(SessionError{SessionErrorKind::InvalidData,
                                            compact_snapshot_fault(read.error(), e.parent)});
      ++s.breaks;
      met.back().part = RecordPart::Unreadable;
      continue;
    }
    met.back().part = record_part(parsed.record);
    const size_t before = s.messages.size();
    const bool message = parsed.record.kind == RecordKind::Message;
    const bool more = apply_branch_record(s, std::move(parsed.record), seen);
    if (message && s.messages.size() == before + 1) met.back().message = before;
    if (!more) break;
  }

  std::reverse(s.messages.begin(), s.messages.end());
  const size_t n = s.messages.size();
  for (auto& c : s.commits) c.first = n - c.first;
  for (auto& g : s.signatures) g.first = n - g.first;
  std::reverse(s.commits.begin(), s.commits.end());
  std::reverse(s.signatures.begin(), s.signatures.end());
  {
    const size_t count = s.messages.size();
    std::vector<bool> joins(count, false);
    ContinuationTracker tracker;
    for (auto m = met.rbegin(); m != met.rend(); ++m) {
      const bool joined = tracker.joins(m->part, m->gap_before);
      if (joined && m->message < count) joins[count - 1 - m->message] = true;
    }
    join_continuations(s, joins);
  }
  if (s.breaks > 0) repair_orphans(s);
  repair_dangling_calls(s);
  return s;
}

}  // namespace vx::core::session
