// The branch loader. It walks from the head back, reading through one window
// placed to end at the line it needs: the older neighbours on the branch are
// usually just before it in the file, so one read serves many records.
#include "core/session/load.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "core/session/fileio.h"
#include "platform/check.h"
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

bool apply_branch_record(LoadedSession& s, LogRecord record, SeenFlags& seen) {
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
// the conversation can be sent to a provider again.
void repair_dangling_calls(LoadedSession& s) {
  auto& msgs = s.messages;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const ai::Message* next =
        i + 1 < msgs.size() && !msgs[i + 1].items.empty() ? &msgs[i + 1] : nullptr;
    std::vector<std::string> ids;
    for (const auto& b : msgs[i].items)
      if (b.kind == ai::ItemKind::ToolUse && (!next || !has_result(*next, b.id)))
        ids.push_back(b.id);
    if (ids.empty()) continue;
    ai::Message m;
    for (auto& id : ids)
      m.items.push_back(
          ai::ContentItem::make_tool_result(std::move(id), std::string(kInterruptedCall), true));
    msgs.insert(msgs.begin() + static_cast<ptrdiff_t>(i + 1), std::move(m));
    shift_positions(s, i, true);
    ++i;
  }
}

}  // namespace

std::expected<LoadedSession, SessionError> load_session_log(const SessionTree& tree,
                                                            uint32_t head_id) {
  LoadedSession s;
  const auto& all = tree.entries;
  const std::vector<LogIndexEntry> chain = branch_entries_to(all, head_id);
  if (chain.empty()) return s;
  platform::UniqueFd fd(open_cloexec(tree.path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", tree.path), errno));
  s.messages.reserve(chain.size());

  const uint64_t indexed_end = all.back().line_end();
  const uint64_t window_size = std::min<uint64_t>(262144, indexed_end);
  std::string window, long_line;
  uint64_t win_start = 0, win_len = 0;
  SeenFlags seen;

  for (size_t k = 0; k < chain.size(); ++k) {
    const LogIndexEntry& e = chain[k];
    if (k + 1 < chain.size()) {
      if (chain[k + 1].id != e.parent) ++s.breaks;
    } else if (e.parent != 0 && e.parent < e.id && e.kind != kKindMeta && e.kind != kKindSummary &&
               e.kind != kKindCompact && find_entry(all, e.parent) == all.size()) {
      ++s.breaks;
    }
    if (e.kind == kKindUnknown || e.kind == kKindUnknownCritical) continue;

    std::string_view bytes;
    const uint64_t r = e.offset, l = e.length;
    if (l > window_size) {
      long_line.resize(l);
      VX_TRY_VOID(pread_exact(fd.get(), r, l, long_line.data()));
      bytes = long_line;
    } else {
      if (!(r >= win_start && r + l <= win_start + win_len)) {
        win_start = r + l < window_size ? 0 : r + l - window_size;
        win_len = r + l - win_start;
        window.resize(win_len);
        VX_TRY_VOID(pread_exact(fd.get(), win_start, win_len, window.data()));
      }
      bytes = std::string_view(window).substr(r - win_start, l);
    }
    auto parsed = parse_session_line(bytes);
    if (!parsed) {
      if (e.kind == kKindCompact)
        return std::unexpected(
            SessionError{SessionErrorKind::InvalidData,
                         fmt::format("invalid compact snapshot: {}; resume its parent {}",
                                     parsed.error(), e.parent)});
      ++s.breaks;
      continue;
    }
    if (!apply_branch_record(s, std::move(parsed->record), seen)) break;
  }

  std::reverse(s.messages.begin(), s.messages.end());
  const size_t n = s.messages.size();
  for (auto& c : s.commits) c.first = n - c.first;
  for (auto& g : s.signatures) g.first = n - g.first;
  std::reverse(s.commits.begin(), s.commits.end());
  std::reverse(s.signatures.begin(), s.signatures.end());
  if (s.breaks > 0) repair_orphans(s);
  repair_dangling_calls(s);
  return s;
}

}  // namespace vx::core::session
