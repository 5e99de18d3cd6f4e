// The log writer of one session: which records go into the log, in which
// order and with which parent; creates or reopens the log on its first write;
// and gets written bytes to stable storage on a "journal-sync" thread so a
// turn never waits for the disk.
//
// Thread-safety: a recorder belongs to the thread that runs the session's
// turns. Only its JournalSync is shared, with the journal-sync thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/session/error.h"
#include "core/session/load.h"
#include "core/session/log.h"

namespace vx::core::session {

// Shared between a recorder and its thread. Lock order: never both mutexes.
struct JournalSync {
  std::mutex file_mu;
  std::shared_ptr<platform::UniqueFd> fd;  // guarded by file_mu

  std::mutex mu;
  std::condition_variable cv;
  uint64_t asked = 0;                 // guarded by mu
  uint64_t done = 0;                  // guarded by mu
  std::optional<SessionError> error;  // guarded by mu; the first failed fsync
  bool stop = false;                  // guarded by mu
};

// What identifies a block already in the log, so that a message recorded in
// parts is completed with exactly the blocks the log lacks.
struct BlockKey {
  ai::ItemKind kind = ai::ItemKind::Text;
  std::string id;
  size_t size = 0;
  bool error = false;
  friend bool operator==(const BlockKey&, const BlockKey&) = default;
};
BlockKey block_key(const ai::ContentItem& item);

struct SessionRecorder {
  SessionRecorder() = default;
  SessionRecorder(SessionRecorder&&) noexcept;
  SessionRecorder& operator=(SessionRecorder&&) noexcept;
  SessionRecorder(const SessionRecorder&) = delete;
  SessionRecorder& operator=(const SessionRecorder&) = delete;
  ~SessionRecorder();

  std::string planned_path;    // while no log is open
  std::optional<LogFile> log;  // the open log
  std::string cwd;
  std::string model;

  std::optional<std::string> session_model;  // as the session now stands
  ai::EffortLevel session_effort = ai::EffortLevel::Off;
  std::optional<std::pair<std::string, ai::EffortLevel>> recorded_model;
  std::string recorded_todo = "[]";
  std::optional<GoalState> recorded_goal;
  std::optional<GoalState> goal_log_goal;  // kept for the goal layer
  std::vector<ScheduleEntry> recorded_schedules;
  std::optional<std::vector<ScheduleEntry>> session_schedules;
  std::optional<UltraState> recorded_ultra;

  std::optional<PricedUsage> reply_usage;
  std::optional<PricedUsage> side_usage;

  size_t recorded = 0;  // messages of the conversation already in the log, whole or in part
  // The blocks of the person's message `recorded - 1` that the log holds: a
  // message that grows after it was recorded (results as their calls end,
  // notes added later) is completed by a continuation record of the rest.
  std::vector<BlockKey> tail;
  // The last message record of the log is the person's and no head record
  // followed it: a new message of the person is set apart by a head record,
  // which readers take as the end of a message recorded in parts.
  bool open_user = false;
  std::vector<std::pair<size_t, CommitRecord>> commits;
  std::vector<std::pair<size_t, Signature>> journal;
  bool summarised = false;
  uint64_t gaps = 0;
  std::optional<std::pair<std::string, std::optional<uint32_t>>> continued_from;
  bool history_not_read = false;
  std::optional<uint64_t> catalog_marker;

  // The first write of the log that failed (its creation included), and
  // whether the person was told that the session is not being saved.
  std::optional<SessionError> unsaved;
  bool unsaved_told = false;

  std::shared_ptr<JournalSync> sync;
  pthread_t sync_thread{};
  bool sync_running = false;
  bool fsync_due = false;
};

SessionRecorder new_session_recorder(std::string path, std::string cwd, std::string model);

struct ResumedSession;
[[nodiscard]] std::expected<ResumedSession, SessionError> resume_session_log(
    const std::string& path);

SessionRecorder recorder_from_open_log(LogFile log, std::string cwd, std::string model,
                                       const RestoredState& state);
// A log whose entries (as read at opening) hold a critical record of a kind
// this version does not know is left: the next append starts a new log.
[[nodiscard]] std::expected<void, SessionError> leave_critical_log(SessionRecorder& r);

void note_session_model(SessionRecorder& r, std::string model, ai::EffortLevel effort);
std::string session_id_of(const SessionRecorder& r);
[[nodiscard]] std::expected<void, SessionError> check_history_loaded(const SessionRecorder& r);
[[nodiscard]] std::expected<LogFile*, SessionError> ensure_recorder(SessionRecorder& r);
[[nodiscard]] std::expected<void, SessionError> recorder_append(
    SessionRecorder& r, const std::vector<ai::Message>& messages, size_t n);
// The results of the step in progress, in the order of the message that will
// hold them, as far as they are known: they answer the model's message that
// was recorded last, which is message `at` - 1 of the conversation. Writes
// the results the log lacks; the message's other blocks come with the next
// recorder_append. Does nothing when the log is not just there.
[[nodiscard]] std::expected<void, SessionError> recorder_append_results(
    SessionRecorder& r, size_t at, std::span<const ai::ContentItem> results);
// Writes what is pending in the log; the first failure is kept in `unsaved`.
[[nodiscard]] std::expected<void, SessionError> flush_recorder(SessionRecorder& r);
// "this session is not being saved: …" once, after the first write of the
// log that failed; none before it and after it was taken.
std::optional<std::string> take_unsaved_notice(SessionRecorder& r);
// The note on a log that could not be finished, worded by what reached it:
// nothing at all, everything but its last records, or every byte with only
// the forcing to disk in doubt.
std::string unfinished_log_note(const SessionRecorder& r, const SessionError& e);
[[nodiscard]] std::expected<void, SessionError> sync_session_log(SessionRecorder& r);
// The model the session stands on now, written at once when it differs from the last one
// recorded, so that a session switched and then left resumes on it. Nothing while no log
// is there yet (its opening names the model) or while the person's last message may still
// be completed: nothing may stand between the parts of a message.
[[nodiscard]] std::expected<void, SessionError> record_session_model_now(SessionRecorder& r);
[[nodiscard]] std::expected<void, SessionError> finish_session(SessionRecorder& r);
// Finishes the log and lets it go; a log made by this process of which
// nothing reached the disk is removed with its index. True when it was.
bool close_recorder(SessionRecorder& r);

SessionError history_rewind_error(size_t n);
// The recorder now holds `messages` as what the log has of the conversation
// (a rewind took it back to them).
void note_recorded_history(SessionRecorder& r, const std::vector<ai::Message>& messages);
std::vector<CommitRecord> commits_after(const SessionRecorder& r, size_t position);

// Usage of a reply (lands on the next recorded assistant message) and usage
// that belongs to no reply (recorded as a head record). Counters saturate.
void add_reply_usage(SessionRecorder& r, const PricedUsage& u);
void add_side_usage(SessionRecorder& r, const PricedUsage& u);

// A commit the session made: a commit record with the head as parent.
[[nodiscard]] std::expected<void, SessionError> record_commit(SessionRecorder& r,
                                                              CommitRecord commit);
// A spend signature as a signed record, kept in the journal list.
[[nodiscard]] std::expected<void, SessionError> queue_journal_record(SessionRecorder& r,
                                                                     const Signature& s);
// Compaction or a rewind that replaces the history: a durable compact record,
// then the recorder adopts the snapshot as what the log holds.
[[nodiscard]] std::expected<void, SessionError> record_compaction(SessionRecorder& r,
                                                                  const LogRecord& compact,
                                                                  size_t conversation_length);

// The branch's commits and signatures go to the recorder (its `commits` and
// `journal`); `loaded` keeps the conversation and the standing state.
struct ResumedSession {
  SessionRecorder recorder;
  LoadedSession loaded;
};

}  // namespace vx::core::session
