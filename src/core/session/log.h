// The open log of the one process that writes a session: the exclusive lock,
// records serialised into memory with their index entries, the flush (log
// bytes before index bytes) and the durable append with rollback.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session/error.h"
#include "core/session/index.h"
#include "core/session/record.h"
#include "json/jsonw.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

// Writes `"kind":…` and the kind's fields into an object the caller opened.
void write_record_fields(const LogRecord& record, json::JsonWriter& w);
void write_message_record(const ai::Message& message, json::JsonWriter& w);

// The index kind code a record gets.
uint8_t record_kind_code(const LogRecord& record);
uint8_t message_kind_code(const ai::Message& message);

// Owned by the session's recorder and used from one thread; only `fd` is
// shared, with the journal-sync thread, which only forces it to disk.
struct LogFile {
  std::string path;
  std::string pending_log;    // lines appended, not yet written
  std::string pending_index;  // packed entries, not yet written
  json::JsonWriter scratch;
  std::optional<uint32_t> head;
  std::shared_ptr<platform::UniqueFd> fd;  // read+append, holds the lock
  platform::UniqueFd index_fd;             // append
  uint64_t length = 0;                     // bytes, pending ones counted
  // Every entry of the index, those read at opening and those appended since,
  // so that the summary written at exit need not read the index file again.
  // Read from the end of the index at opening: the branch resumed and what
  // follows it; `start` says what lies before.
  std::vector<LogIndexEntry> entries;
  IndexHead start;
  // The records appended since opening whose lines went out in pieces.
  std::vector<LongRecordNote> long_records;
  uint32_t next_id = 1;
  // Every entry of the index file was checked at opening (or it was new): the
  // first entry appended past the index's first ones carries the checked mark.
  bool mark_checked = false;
  // Made by this process (not a log continued): when nothing of it reached the
  // disk by the end, it and its index are removed rather than left empty.
  bool created_here = false;
  bool broken = false;         // a rollback or fsync failed: nothing more reaches this log
  std::string broken_message;  // the sentence every later flush fails with
};

LogFile new_log_file(std::string path, platform::UniqueFd log_fd, platform::UniqueFd index_fd,
                     uint64_t length, uint32_t next_id, std::optional<uint32_t> head);

// Opens an existing log for writing: lock, cut a torn last line, repair and
// complete the index. Returns the log, its entries in `log.entries`.
struct OpenedLog {
  LogFile log;
};
[[nodiscard]] std::expected<OpenedLog, SessionError> open_session_log_locked(
    const std::string& path);

// Creates a brand-new log and its index (both 0600, the index emptied: a
// stale index of a deleted log of the same name must never serve this one).
// AlreadyExists when a file of that name is there.
[[nodiscard]] std::expected<LogFile, SessionError> create_session_log(const std::string& path);

// Appends one line and its entry to the pending buffers. A line with a long
// text goes to the file in pieces as it is serialised (earlier pending lines
// first); its end stays pending until the flush.
void session_log_append(LogFile& log, std::optional<uint32_t> parent, const LogRecord& record,
                        const PricedUsage* usage = nullptr);
// The same for a message record, written from the message where it is.
void session_log_append_message(LogFile& log, std::optional<uint32_t> parent,
                                const ai::Message& message, const PricedUsage* usage = nullptr);

// The bytes of the log on disk: those written, pending ones not counted.
inline uint64_t log_bytes_written(const LogFile& log) {
  return log.length - std::min<uint64_t>(log.length, log.pending_log.size());
}

// Writes pending log bytes, then pending index bytes.
[[nodiscard]] std::expected<void, SessionError> flush_session_log(LogFile& log);

// Appends with the head as parent and makes it durable, or rolls it back out
// of both files; a failed rollback marks the log broken.
[[nodiscard]] std::expected<void, SessionError> append_record_durably(LogFile& log,
                                                                      const LogRecord& record);

// Marks the log broken so every later flush fails; used when its bytes can no
// longer be trusted to reach the disk.
void mark_log_broken(LogFile& log, std::string message);

}  // namespace vx::core::session
