// Index repair: trust the longest consistent prefix of the index, check that
// it ends on a line feed of this log, and index the lines after it by a light
// parse that never builds records.
#include "core/session/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/session/fileio.h"
#include "json/json.h"
#include "platform/check.h"

namespace vx::core::session {

using json::JsonCursor;

namespace {

struct KindWord {
  std::string_view word;
  uint8_t code;
};
constexpr KindWord kKindWords[] = {
    {"meta", kKindMeta},       {"message", kKindUserMessage}, {"summary", kKindSummary},
    {"compact", kKindCompact}, {"model", kKindModel},         {"todo", kKindTodo},
    {"goal", kKindGoal},       {"schedule", kKindSchedule},   {"ultra", kKindUltra},
    {"commit", kKindCommit},   {"head", kKindHead},           {"signed", kKindSigned},
};

bool skip_blanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i < s.size();
}

// Scans a blocks array for a block whose "t" is "tool_result"; fails when the
// array does not parse.
std::optional<bool> blocks_hold_tool_result(JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  bool found = false;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) break;
    size_t i = c.pos;
    if (!skip_blanks(c.text, i)) return std::nullopt;
    if (c.text[i] != '{') {
      if (!json::json_skip_value(c)) return std::nullopt;
      continue;
    }
    if (!json::json_begin_object(c)) return std::nullopt;
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key) return std::nullopt;
      if (!*key) break;
      if (!(*key)->has_escapes && (*key)->text == "t") {
        size_t j = c.pos;
        if (skip_blanks(c.text, j) && c.text[j] == '"') {
          auto s = json::json_read_string(c);
          if (!s) return std::nullopt;
          if (json::json_string_equals(*s, "tool_result")) found = true;
          continue;
        }
      }
      if (!json::json_skip_value(c)) return std::nullopt;
    }
  }
  return found;
}

std::optional<uint32_t> read_u32(JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// A crit value is critical unless it is exactly false, null or 0.
std::optional<bool> read_crit(JsonCursor& c) {
  size_t i = c.pos;
  if (!skip_blanks(c.text, i)) return std::nullopt;
  auto raw = json::json_raw_value(c);
  if (!raw) return std::nullopt;
  return !(*raw == "false" || *raw == "null" || *raw == "0");
}

}  // namespace

uint8_t kind_word_code(std::string_view word) {
  for (const auto& k : kKindWords)
    if (k.word == word) return k.code;
  return kKindUnknown;
}

std::optional<LineEnvelope> read_line_envelope(std::string_view line) {
  JsonCursor c(line);
  if (!json::json_begin_object(c)) return std::nullopt;
  std::optional<uint32_t> id;
  LineEnvelope env;
  uint8_t kind = kKindUnknown;
  bool assistant = false, tool_result = false, critical = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string_view k = (*key)->has_escapes ? std::string_view{} : (*key)->text;
    if (k == "id") {
      id = read_u32(c);
      if (!id) return std::nullopt;
    } else if (k == "parent") {
      auto p = read_u32(c);
      if (!p) return std::nullopt;
      env.parent = *p;
    } else if (k == "kind") {
      auto s = json::json_read_string(c);
      if (!s) return std::nullopt;
      kind = kKindUnknown;
      if (!s->has_escapes) {
        kind = kind_word_code(s->text);
      } else {
        for (const auto& w : kKindWords)
          if (json::json_string_equals(*s, w.word)) kind = w.code;
      }
    } else if (k == "role") {
      size_t i = c.pos;
      if (skip_blanks(line, i) && line[i] == '"') {
        auto s = json::json_read_string(c);
        if (!s) return std::nullopt;
        assistant = !s->has_escapes && s->text == "assistant";
      } else if (!json::json_skip_value(c)) {
        return std::nullopt;
      }
    } else if (k == "blocks") {
      auto found = blocks_hold_tool_result(c);
      if (!found) return std::nullopt;
      tool_result = *found;
    } else if (k == "crit") {
      auto cr = read_crit(c);
      if (!cr) return std::nullopt;
      critical = *cr;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  if (!id) return std::nullopt;
  env.id = *id;
  if (kind == kKindUserMessage) {
    kind = assistant ? kKindAssistant : tool_result ? kKindToolResults : kKindUserMessage;
  } else if (kind == kKindUnknown && critical) {
    kind = kKindUnknownCritical;
  }
  env.kind = kind;
  return env;
}

namespace {

// Indexes every whole line in [from, to) of the log; empty lines and lines
// that do not parse get no entry, a last piece without a line feed is left.
// Each byte is searched once. A piece past kKeep bytes is not held while its
// line feed is looked for, only read again whole once found; a piece longer
// than any line fails the scan.
std::expected<std::vector<LogIndexEntry>, SessionError> scan_log_tail(int fd, uint64_t from,
                                                                      uint64_t to) {
  std::vector<LogIndexEntry> out;
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kKeep = 16 << 20;
  std::string buf;
  std::string long_line;
  uint64_t line_start = from;  // file offset of the piece that buf continues
  uint64_t held_from = from;   // file offset of buf[0]
  uint64_t pos = from;         // next byte to read
  auto index_line = [&](std::string_view line, uint64_t offset) {
    if (line.empty()) return;
    if (auto env = read_line_envelope(line)) {
      LogIndexEntry e;
      e.offset = offset;
      e.length = static_cast<uint32_t>(line.size());
      e.id = env->id;
      e.parent = env->parent.value_or(0);
      e.kind = env->kind;
      out.push_back(e);
    }
  };
  while (pos < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, to - pos));
    const size_t old = buf.size();
    buf.resize(old + want);
    VX_TRY_VOID(pread_exact(fd, pos, want, buf.data() + old));
    pos += want;
    size_t start = 0;
    for (size_t searched = old;;) {
      const void* nl = std::memchr(buf.data() + searched, '\n', buf.size() - searched);
      if (!nl) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      const uint64_t line_end = held_from + end;
      if (line_start < held_from) {
        // The line began in bytes no longer held: read it once more, whole.
        long_line.resize(static_cast<size_t>(line_end - line_start));
        VX_TRY_VOID(pread_exact(fd, line_start, long_line.size(), long_line.data()));
        index_line(long_line, line_start);
        long_line = std::string();
      } else {
        index_line(std::string_view(buf.data() + start, end - start), line_start);
      }
      start = end + 1;
      searched = start;
      line_start = held_from + start;
    }
    if (pos - line_start > kLongestLogLine) return std::unexpected(overlong_line_error());
    if (buf.size() - start > kKeep) start = buf.size();  // only searched from here on
    buf.erase(0, start);
    held_from += start;
  }
  return out;
}

// Whether the bytes [from, to) of the log are whole lines none of which would
// be indexed. A stretch too long to be a few damaged lines is not taken.
bool unindexed_lines_only(int fd, uint64_t from, uint64_t to) {
  constexpr uint64_t kMost = 1 << 20;
  if (to - from > kMost) return false;
  std::string bytes(static_cast<size_t>(to - from), '\0');
  if (!pread_exact(fd, from, bytes.size(), bytes.data()) || !bytes.ends_with('\n')) return false;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    const std::string_view line(bytes.data() + start, nl - start);
    if (!line.empty() && read_line_envelope(line)) return false;
    start = nl + 1;
  }
  return true;
}

// Whether the entry's line ends with a line feed and carries the entry's id:
// an index copied from another log rarely does.
bool line_holds_id(int fd, const LogIndexEntry& e) {
  std::string line(static_cast<size_t>(e.length) + 1, '\0');
  if (!pread_exact(fd, e.offset, line.size(), line.data()) || line.back() != '\n') return false;
  line.pop_back();
  auto env = read_line_envelope(line);
  return env && env->id == e.id;
}

}  // namespace

SessionError overlong_line_error() {
  return SessionError{SessionErrorKind::InvalidData,
                      "the session log is damaged: more than 1 GiB of it holds no line feed, "
                      "which is longer than any record"};
}

std::expected<IndexRepair, SessionError> repair_index_prefix(int log_fd, uint64_t log_length,
                                                             std::string_view index_bytes) {
  IndexRepair r;
  std::vector<LogIndexEntry> all = unpack_index_entries(index_bytes);
  const bool torn = index_bytes.size() % kIndexEntrySize != 0;

  size_t trusted = 0;
  uint64_t prev_end = 0;
  uint32_t prev_id = 0;
  for (const auto& e : all) {
    if (e.kind == kKindNone || e.id <= prev_id || e.offset < prev_end || e.line_end() > log_length)
      break;
    // Lines follow each other; only lines that do not parse go unindexed.
    // An entry missing from the middle would hide an intact record for good.
    if (e.offset > prev_end && !unindexed_lines_only(log_fd, prev_end, e.offset)) break;
    prev_id = e.id;
    prev_end = e.line_end();
    ++trusted;
  }
  if (trusted > 0 && !line_holds_id(log_fd, all[trusted - 1])) trusted = 0;
  uint64_t scan_from = trusted > 0 ? all[trusted - 1].line_end() : 0;
  auto scanned = scan_log_tail(log_fd, scan_from, log_length);
  if (!scanned) return std::unexpected(scanned.error());
  if (trusted > 0 && !scanned->empty() && scanned->front().id <= all[trusted - 1].id) {
    // The index belongs to another log: rebuild it whole.
    trusted = 0;
    scanned = scan_log_tail(log_fd, 0, log_length);
    if (!scanned) return std::unexpected(scanned.error());
  }
  r.entries.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(trusted));
  r.entries.insert(r.entries.end(), scanned->begin(), scanned->end());
  r.kept = trusted;
  r.must_cut = torn || trusted < all.size();
  return r;
}

namespace {

// Entries [from, from + n) of the index file.
std::expected<std::vector<LogIndexEntry>, SessionError> read_index_entries(int index_fd,
                                                                           uint64_t from,
                                                                           size_t n) {
  std::string bytes(n * kIndexEntrySize, '\0');
  VX_TRY_VOID(pread_exact(index_fd, from * kIndexEntrySize, bytes.size(), bytes.data()));
  return unpack_index_entries(bytes);
}

// Whether the entries follow each other line by line, their ids rising, and
// each tag can be taken: the entries held are checked whole even where the
// look over the tags stopped at a mark before them.
bool follow_line_by_line(const std::vector<LogIndexEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == kKindNone || entries[i].kind == kKindUnknownCritical) return false;
    if (i > 0 &&
        (entries[i].id <= entries[i - 1].id || entries[i].offset != entries[i - 1].line_end()))
      return false;
  }
  return true;
}

// Whether every entry's tag can be trusted and none marks a critical record
// of an unknown kind. The tags are looked over from the end back, a piece at
// a time and nothing kept, down to the last entry marked by a writer that
// had checked all before it: the look costs what was written since, not the
// whole index.
std::expected<bool, SessionError> tags_allow_tail(int index_fd, uint64_t count) {
  constexpr uint64_t kPiece = 3276;  // entries, about 64 KiB
  std::string bytes;
  for (uint64_t end = count; end > 0;) {
    const uint64_t n = std::min(kPiece, end);
    end -= n;
    bytes.resize(static_cast<size_t>(n) * kIndexEntrySize);
    VX_TRY_VOID(pread_exact(index_fd, end * kIndexEntrySize, bytes.size(), bytes.data()));
    for (size_t k = static_cast<size_t>(n); k-- > 0;) {
      const auto tag = static_cast<uint8_t>(bytes[k * kIndexEntrySize + 15]);
      const uint8_t code = kind_code_of_tag(tag);
      if (code == kKindNone || code == kKindUnknownCritical) return false;
      if (tag_marks_checked(tag)) return true;
    }
  }
  return true;
}

}  // namespace

std::expected<std::optional<IndexTail>, SessionError> read_index_tail(int log_fd,
                                                                      uint64_t log_length,
                                                                      int index_fd, size_t window) {
  struct stat st;
  if (::fstat(index_fd, &st) != 0)
    return std::unexpected(sys_error("cannot read the session index", errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0 || size % kIndexEntrySize != 0) return std::nullopt;
  const uint64_t count = size / kIndexEntrySize;
  if (!VX_TRY(tags_allow_tail(index_fd, count))) return std::nullopt;

  // The window grows back until the last record's branch starts in it; one
  // entry more than it is read to see that the window's first line follows
  // the line before it.
  IndexTail tail;
  for (uint64_t held = std::min<uint64_t>(std::max<size_t>(window, 1), count);;
       held = std::min<uint64_t>(held * 4, count)) {
    const uint64_t from = count - held;
    const uint64_t extra = from > 0 ? 1 : 0;
    tail.entries = VX_TRY(read_index_entries(index_fd, from - extra, held + extra));
    if (!follow_line_by_line(tail.entries)) return std::nullopt;
    if (extra == 0 && tail.entries.front().offset != 0) return std::nullopt;
    if (extra) tail.entries.erase(tail.entries.begin());
    if (tail.entries.back().line_end() != log_length) return std::nullopt;
    tail.start.before = from;
    const std::vector<LogIndexEntry> branch =
        branch_entries_to(tail.entries, tail.entries.back().id);
    if (from == 0 || starts_branch(branch.back())) break;
  }
  if (!line_holds_id(log_fd, tail.entries.back())) return std::nullopt;
  if (tail.start.before > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kIndexHeadEntries, count));
    tail.start.first = VX_TRY(read_index_entries(index_fd, 0, n));
    if (tail.start.first.front().offset != 0 || !follow_line_by_line(tail.start.first))
      return std::nullopt;
  }
  return tail;
}

std::expected<void, SessionError> rewrite_index_tail(int index_fd,
                                                     const std::vector<LogIndexEntry>& entries,
                                                     size_t kept, bool must_cut) {
  if (must_cut) {
    while (::ftruncate(index_fd, static_cast<off_t>(kept * kIndexEntrySize)) != 0) {
      if (errno != EINTR) return std::unexpected(sys_error("cannot cut the session index", errno));
    }
  }
  std::string bytes;
  bytes.reserve((entries.size() - kept) * kIndexEntrySize);
  for (size_t i = kept; i < entries.size(); ++i) pack_index_entry(entries[i], bytes);
  if (bytes.empty()) return {};
  return write_all(index_fd, bytes);
}

std::expected<void, SessionError> resolve_unknown_kinds(const std::string& log_path,
                                                        std::vector<LogIndexEntry>& entries) {
  int fd = -1;
  std::string line;
  std::expected<void, SessionError> result;
  for (auto& e : entries) {
    if (e.kind != kKindUnknown && e.kind != kKindUnknownCritical) continue;
    if (fd < 0) {
      fd = open_cloexec(log_path.c_str(), O_RDONLY);
      if (fd < 0) return std::unexpected(sys_error("cannot open the session log", errno));
    }
    line.resize(e.length);
    auto rd = pread_exact(fd, e.offset, e.length, line.data());
    if (!rd) {
      result = std::unexpected(rd.error());
      break;
    }
    if (auto env = read_line_envelope(line); env && env->id == e.id) e.kind = env->kind;
  }
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace vx::core::session
