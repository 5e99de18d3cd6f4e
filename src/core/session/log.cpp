// Serialising records into log lines and keeping the open log: append to
// memory, flush in two writes, durable append with rollback, and opening an
// existing log with its repair.
#include "core/session/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/session/fileio.h"
#include "core/session/repair.h"
#include "core/session/store.h"
#include "core/session/tree.h"
#include "platform/check.h"

namespace vx::core::session {

using namespace json;

namespace {

void key_string(JsonWriter& w, std::string_view k, std::string_view v) {
  jsonw_key(w, k);
  jsonw_string_lossy(w, v);
}

void write_hex16(JsonWriter& w, uint64_t v) {
  jsonw_string(w, fmt::format("{:016x}", v));
}

void write_block(const ai::ContentItem& b, JsonWriter& w) {
  jsonw_begin_object(w);
  switch (b.kind) {
    case ai::ItemKind::Text:
      key_string(w, "t", "text");
      key_string(w, "text", b.text);
      break;
    case ai::ItemKind::Server:
      key_string(w, "t", "text");
      key_string(w, "text", b.text);
      key_string(w, "server", b.server);
      if (!b.by.empty()) key_string(w, "by", b.by);
      break;
    case ai::ItemKind::Thinking:
      key_string(w, "t", "thinking");
      key_string(w, "text", b.text);
      key_string(w, "sig", b.signature);
      if (!b.by.empty()) key_string(w, "by", b.by);
      break;
    case ai::ItemKind::ToolUse:
      key_string(w, "t", "tool_use");
      key_string(w, "id", b.id);
      key_string(w, "name", b.name);
      key_string(w, "args", b.arguments);
      if (!b.signature.empty()) key_string(w, "sig", b.signature);
      break;
    case ai::ItemKind::ToolResult:
      key_string(w, "t", "tool_result");
      key_string(w, "id", b.id);
      key_string(w, "content", b.text);
      if (!b.note.empty()) key_string(w, "note", b.note);
      if (b.is_error()) jsonw_bool(jsonw_key(w, "error"), true);
      break;
    case ai::ItemKind::Image:
    case ai::ItemKind::Document: {
      const bool image = b.kind == ai::ItemKind::Image;
      key_string(w, "t", image ? "image" : "document");
      key_string(w, "media", ai::media_type_text(b.media()));
      key_string(w, "name", b.name);
      key_string(w, "path", b.path);
      if (image) {
        jsonw_u64(jsonw_key(w, "w"), b.width);
        jsonw_u64(jsonw_key(w, "h"), b.height);
      } else {
        jsonw_u64(jsonw_key(w, "pages"), b.pages);
      }
      jsonw_u64(jsonw_key(w, "size"), b.size);
      jsonw_key(w, "fnv");
      write_hex16(w, b.hash);
      // The sent flag: an attachment still holding its bytes has not been
      // through a log yet; one read back from a log holds none.
      if (!b.data) jsonw_bool(jsonw_key(w, "sent"), false);
      break;
    }
  }
  jsonw_end_object(w);
}

void write_commit(const CommitRecord& c, JsonWriter& w) {
  jsonw_begin_object(w);
  key_string(w, "sha", c.sha);
  if (!c.subject.empty()) key_string(w, "subject", c.subject);
  jsonw_key(w, "files");
  jsonw_begin_array(w);
  for (const auto& f : c.files) jsonw_string_lossy(w, f);
  jsonw_end_array(w);
  jsonw_end_object(w);
}

void write_ultra(const UltraState& u, JsonWriter& w) {
  jsonw_begin_object(w);
  if (!u.phase.empty()) key_string(w, "phase", u.phase);
  if (u.round) jsonw_u64(jsonw_key(w, "round"), u.round);
  if (!u.run.empty()) key_string(w, "run", u.run);
  if (u.small) jsonw_bool(jsonw_key(w, "small"), true);
  if (u.waiting) jsonw_bool(jsonw_key(w, "waiting"), true);
  if (u.in_line) jsonw_bool(jsonw_key(w, "in_line"), true);
  jsonw_end_object(w);
}

}  // namespace

void write_message_record(const ai::Message& message, JsonWriter& w) {
  key_string(w, "kind", "message");
  key_string(w, "role", message.role == ai::Role::Assistant ? "assistant" : "user");
  jsonw_key(w, "blocks");
  jsonw_begin_array(w);
  for (const auto& b : message.items) write_block(b, w);
  jsonw_end_array(w);
}

void write_record_fields(const LogRecord& r, JsonWriter& w) {
  if (r.kind == RecordKind::Message) {
    write_message_record(r.message, w);
    return;
  }
  key_string(w, "kind", record_kind_word(r.kind));
  switch (r.kind) {
    case RecordKind::Meta:
      key_string(w, "cwd", r.cwd);
      key_string(w, "model", r.model);
      break;
    case RecordKind::Summary:
      key_string(w, "text", r.text);
      break;
    case RecordKind::Compact:
      jsonw_u64(jsonw_key(w, "crit"), 1);
      jsonw_key(w, "compact");
      jsonw_begin_array(w);
      for (const auto& n : r.compact) {
        jsonw_begin_object(w);
        jsonw_u64(jsonw_key(w, "id"), 1);
        jsonw_u64(jsonw_key(w, "time"), 0);
        write_record_fields(n, w);
        jsonw_end_object(w);
      }
      jsonw_end_array(w);
      break;
    case RecordKind::Model: {
      key_string(w, "model", r.model);
      ai::EffortLevel e = r.effort == ai::EffortLevel::None ? ai::EffortLevel::Off : r.effort;
      key_string(w, "effort", ai::effort_word(e));
      break;
    }
    case RecordKind::Todo:
      jsonw_raw(jsonw_key(w, "items"), r.todo_json);
      break;
    case RecordKind::Goal:
      jsonw_key(w, "goal");
      if (r.goal) {
        write_goal_object(*r.goal, w);
      } else {
        jsonw_null(w);
      }
      break;
    case RecordKind::Schedule:
      jsonw_key(w, "schedules");
      write_schedule_list(r.schedules, w);
      break;
    case RecordKind::Ultra:
      jsonw_key(w, "ultra");
      write_ultra(r.ultra, w);
      break;
    case RecordKind::Commit:
      jsonw_key(w, "commit");
      write_commit(r.commit, w);
      break;
    case RecordKind::Signed:
      jsonw_key(w, "signed");
      jsonw_begin_object(w);
      write_signature_fields(r.signature, w);
      jsonw_end_object(w);
      break;
    case RecordKind::Head:
    case RecordKind::Message:
      break;
  }
}

uint8_t message_kind_code(const ai::Message& m) {
  if (m.role == ai::Role::Assistant) return kKindAssistant;
  for (const auto& b : m.items)
    if (b.kind == ai::ItemKind::ToolResult) return kKindToolResults;
  return kKindUserMessage;
}

uint8_t record_kind_code(const LogRecord& r) {
  switch (r.kind) {
    case RecordKind::Meta:
      return kKindMeta;
    case RecordKind::Message:
      return message_kind_code(r.message);
    case RecordKind::Summary:
      return kKindSummary;
    case RecordKind::Compact:
      return kKindCompact;
    case RecordKind::Model:
      return kKindModel;
    case RecordKind::Todo:
      return kKindTodo;
    case RecordKind::Goal:
      return kKindGoal;
    case RecordKind::Schedule:
      return kKindSchedule;
    case RecordKind::Ultra:
      return kKindUltra;
    case RecordKind::Commit:
      return kKindCommit;
    case RecordKind::Head:
      return kKindHead;
    case RecordKind::Signed:
      return kKindSigned;
  }
  return kKindUnknown;
}

LogFile new_log_file(std::string path, platform::UniqueFd log_fd, platform::UniqueFd index_fd,
                     uint64_t length, uint32_t next_id, std::optional<uint32_t> head) {
  LogFile f;
  f.path = std::move(path);
  f.pending_log.reserve(16 * 1024);
  f.pending_index.reserve(320);
  f.fd = std::make_shared<platform::UniqueFd>(std::move(log_fd));
  f.index_fd = std::move(index_fd);
  f.length = length;
  f.next_id = next_id;
  f.head = head;
  return f;
}

namespace {

// A line longer than this goes out to the file while it is serialised.
constexpr size_t kSpillAbove = 1024 * 1024;

struct Spill {
  LogFile* log;
  size_t written = 0;
  bool failed = false;
};

// Writes the pending bytes (earlier lines first, so the order holds) once
// they pass the bound. A failed write stops the spilling: what did not reach
// the file stays pending, as after a flush that broke off.
void spill_pending(JsonWriter& w, void* context) {
  auto* spill = static_cast<Spill*>(context);
  if (spill->failed || w.buf.size() < kSpillAbove) return;
  size_t written = 0;
  auto r = write_all(spill->log->fd->get(), w.buf, &written);
  w.buf.erase(0, written);
  spill->written += written;
  if (!r) spill->failed = true;
}

}  // namespace

namespace {

// One line and its entry; `write_fields` writes the kind and its fields.
template <class WriteFields>
void append_line(LogFile& log, std::optional<uint32_t> parent, uint8_t kind,
                 const ai::Message* message, const PricedUsage* usage,
                 const WriteFields& write_fields) {
  JsonWriter& w = log.scratch;
  // Serialise straight into the pending bytes: the writer appends to its
  // buffer, so swap the pending buffer in for the duration.
  std::swap(w.buf, log.pending_log);
  w.needs_comma = false;
  // A long text is not held a second time as its line: the line goes to the
  // file in pieces as it is written, and only its end stays pending.
  Spill spill{&log};
  if (!log.broken && log.fd && log.fd->get() >= 0) {
    w.drain = spill_pending;
    w.drain_context = &spill;
  }
  const size_t start = w.buf.size();
  jsonw_begin_object(w);
  jsonw_u64(jsonw_key(w, "id"), log.next_id);
  if (parent) jsonw_u64(jsonw_key(w, "parent"), *parent);
  const uint64_t time = wall_ms_now();
  jsonw_u64(jsonw_key(w, "time"), time);
  write_fields(w);
  if (usage) {
    jsonw_key(w, "usage");
    write_log_usage(*usage, w);
  }
  jsonw_end_object(w);
  w.drain = nullptr;
  w.drain_context = nullptr;
  // Spilled bytes left the buffer from its front, earlier lines included.
  const size_t line_len = spill.written + w.buf.size() - start;
  w.buf.push_back('\n');
  std::swap(w.buf, log.pending_log);
  if (spill.written > 0) {
    LongRecordNote note{log.next_id, time, std::nullopt};
    if (message) note.excerpt = message_excerpt(*message);
    log.long_records.push_back(std::move(note));
  }

  LogIndexEntry e;
  e.id = log.next_id;
  e.parent = parent.value_or(0);
  e.offset = log.length;
  e.length = static_cast<uint32_t>(line_len);
  e.kind = kind;
  // The first entries are read at every opening beside the tail: a mark there
  // would send a reader that does not know it to the log for their kinds.
  const bool mark = log.mark_checked && log.start.before + log.entries.size() >= kIndexHeadEntries;
  pack_index_entry(e, log.pending_index, mark);
  if (mark) log.mark_checked = false;
  log.entries.push_back(e);
  log.length += line_len + 1;
  log.head = log.next_id;
  ++log.next_id;
}

}  // namespace

void session_log_append(LogFile& log, std::optional<uint32_t> parent, const LogRecord& record,
                        const PricedUsage* usage) {
  append_line(log, parent, record_kind_code(record),
              record.kind == RecordKind::Message ? &record.message : nullptr, usage,
              [&](JsonWriter& w) { write_record_fields(record, w); });
}

void session_log_append_message(LogFile& log, std::optional<uint32_t> parent,
                                const ai::Message& message, const PricedUsage* usage) {
  append_line(log, parent, message_kind_code(message), &message, usage,
              [&](JsonWriter& w) { write_message_record(message, w); });
}

void mark_log_broken(LogFile& log, std::string message) {
  log.broken = true;
  log.broken_message = std::move(message);
}

std::expected<void, SessionError> flush_session_log(LogFile& log) {
  if (log.broken) return std::unexpected(SessionError{SessionErrorKind::Other, log.broken_message});
  if (!log.pending_log.empty()) {
    size_t written = 0;
    auto r = write_all(log.fd->get(), log.pending_log, &written);
    log.pending_log.erase(0, written);
    if (!r) return r;
  }
  if (!log.pending_index.empty()) {
    size_t written = 0;
    auto r = write_all(log.index_fd.get(), log.pending_index, &written);
    // Whole entries that reached the file leave the buffer; a torn entry on
    // disk is cut by the next opening's repair.
    log.pending_index.erase(0, written);
    if (!r) return r;
  }
  return {};
}

std::expected<void, SessionError> append_record_durably(LogFile& log, const LogRecord& record) {
  VX_TRY_VOID(flush_session_log(log));
  const uint64_t old_length = log.length;
  const uint32_t old_next = log.next_id;
  const std::optional<uint32_t> old_head = log.head;
  const size_t old_entries = log.entries.size();
  const bool old_mark = log.mark_checked;
  struct stat st;
  if (::fstat(log.index_fd.get(), &st) != 0)
    return std::unexpected(sys_error("cannot read the size of the session index", errno));
  const off_t old_index_size = st.st_size;

  session_log_append(log, log.head, record);
  auto step = flush_session_log(log);
  if (step) step = force_to_disk(log.fd->get());
  if (step) return {};

  log.pending_log.clear();
  log.pending_index.clear();
  log.length = old_length;
  log.next_id = old_next;
  log.head = old_head;
  log.entries.resize(old_entries);
  log.mark_checked = old_mark;
  std::erase_if(log.long_records, [&](const LongRecordNote& n) { return n.id >= old_next; });
  std::expected<void, SessionError> rollback;
  if (::ftruncate(log.fd->get(), static_cast<off_t>(old_length)) != 0) {
    rollback = std::unexpected(sys_error("cannot cut the session log", errno));
  } else if (::ftruncate(log.index_fd.get(), old_index_size) != 0) {
    rollback = std::unexpected(sys_error("cannot cut the session index", errno));
  } else {
    rollback = force_to_disk(log.fd->get());
  }
  if (rollback) return std::unexpected(step.error());
  // The failure itself says what went wrong; every later write only says why it is refused.
  mark_log_broken(log, "session rollback failed; reopen the session before writing");
  return std::unexpected(SessionError{
      SessionErrorKind::Other,
      fmt::format("compaction failed ({}); rollback failed ({}); reopen the session before writing",
                  step.error().message, rollback.error().message)});
}

namespace {

// Cuts a torn last line: the log ends after its last line feed (or is empty).
// A torn write is one line at most: no line feed in a longer stretch is
// damage, and the log is not cut.
std::expected<uint64_t, SessionError> cut_torn_tail(int fd, uint64_t size) {
  if (size == 0) return size;
  char last = 0;
  VX_TRY_VOID(pread_exact(fd, size - 1, 1, &last));
  if (last == '\n') return size;
  constexpr uint64_t kWindow = 65536;
  std::string buf;
  uint64_t end = size;
  uint64_t keep = 0;
  while (end > 0) {
    const uint64_t start = end > kWindow ? end - kWindow : 0;
    buf.resize(static_cast<size_t>(end - start));
    VX_TRY_VOID(pread_exact(fd, start, buf.size(), buf.data()));
    const void* hit = memrchr(buf.data(), '\n', buf.size());
    if (hit) {
      keep = start + static_cast<uint64_t>(static_cast<const char*>(hit) - buf.data()) + 1;
      break;
    }
    end = start;
    if (size - end > kLongestLogLine) break;
  }
  if (size - keep > kLongestLogLine) return std::unexpected(overlong_line_error());
  while (::ftruncate(fd, static_cast<off_t>(keep)) != 0) {
    if (errno != EINTR) return std::unexpected(sys_error("cannot cut the torn session log", errno));
  }
  return keep;
}

}  // namespace

std::expected<OpenedLog, SessionError> open_session_log_locked(const std::string& path) {
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_RDWR | O_APPEND));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", path), errno));
  VX_TRY_VOID(lock_with_backoff(fd.get()));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(sys_error(fmt::format("cannot read {}", path), errno));
  const std::string dir(path_dir(path));
  const bool loose = tighten_file_mode(fd.get(), st.st_mode, dir.empty() ? nullptr : dir.c_str());
  const uint64_t length = VX_TRY(cut_torn_tail(fd.get(), static_cast<uint64_t>(st.st_size)));

  const std::string index_path = session_index_path(path);
  platform::UniqueFd ifd(open_cloexec(index_path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0600));
  if (!ifd) return std::unexpected(sys_error(fmt::format("cannot open {}", index_path), errno));
  if (loose) {
    struct stat ist;
    if (::fstat(ifd.get(), &ist) == 0) (void)tighten_file_mode(ifd.get(), ist.st_mode, nullptr);
  }
  // A long log is resumed from the end of its index: the branch it goes on
  // with starts at its last fold or summary, and nothing before that is read.
  // An index that does not agree with the log there is read and repaired whole.
  IndexTail held;
  bool checked = true;  // no tag in the index file sends a later opening to the whole read
  if (auto tail = VX_TRY(read_index_tail(fd.get(), length, ifd.get()))) {
    held = std::move(*tail);
  } else {
    std::string index_bytes = VX_TRY(read_whole_fd(ifd.get()));
    IndexRepair rep = VX_TRY(repair_index_prefix(fd.get(), length, index_bytes));
    if (repair_needs_rewrite(rep))
      VX_TRY_VOID(rewrite_index_tail(ifd.get(), rep.entries, rep.kept, rep.must_cut));
    held.entries = std::move(rep.entries);
    checked = std::none_of(held.entries.begin(), held.entries.end(),
                           [](const LogIndexEntry& e) { return e.kind == kKindUnknownCritical; });
  }
  VX_TRY_VOID(resolve_unknown_kinds(path, held.entries));

  std::optional<uint32_t> head;
  uint32_t next = 1;
  if (!held.entries.empty()) {
    head = held.entries.back().id;
    next = held.entries.back().id + 1;
  }
  OpenedLog out{new_log_file(path, std::move(fd), std::move(ifd), length, next, head)};
  out.log.entries = std::move(held.entries);
  out.log.start = std::move(held.start);
  out.log.mark_checked = checked;
  return out;
}

std::expected<LogFile, SessionError> create_session_log(const std::string& path) {
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0600));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot create {}", path), errno));
  VX_TRY_VOID(lock_with_backoff(fd.get()));
  const std::string index_path = session_index_path(path);
  // O_TRUNC: an index left behind by a deleted log of the same name would
  // otherwise be trusted for this one.
  platform::UniqueFd ifd(
      open_cloexec(index_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC, 0600));
  if (!ifd) return std::unexpected(sys_error(fmt::format("cannot create {}", index_path), errno));
  // Until the directory's entries reach the disk, a power loss can take the
  // new log away with everything later forced into it.
  VX_TRY_VOID(force_dir_to_disk(std::string(path_dir(path))));
  LogFile log = new_log_file(path, std::move(fd), std::move(ifd), 0, 1, std::nullopt);
  log.mark_checked = true;
  log.created_here = true;
  return log;
}

}  // namespace vx::core::session
