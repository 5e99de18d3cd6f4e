// The session recorder and its journal-sync thread.
#include "core/session/recorder.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/lang/lang.h"
#include "core/session/catalog.h"
#include "core/session/fileio.h"
#include "core/session/store.h"
#include "platform/check.h"

namespace vx::core::session {

namespace {

constexpr std::string_view kFsyncBroken =
    "the session log could not be forced to disk ({}); reopen the session before writing";

void* journal_sync_loop(void* arg) {
  auto* js = static_cast<JournalSync*>(arg);
  pthread_setname_np(pthread_self(), "journal-sync");
  std::unique_lock lk(js->mu);
  for (;;) {
    while (js->done < js->asked) {
      const uint64_t noted = js->asked;
      lk.unlock();
      std::expected<void, SessionError> r;
      {
        std::lock_guard fl(js->file_mu);
        if (js->fd) r = force_to_disk(js->fd->get());
      }
      lk.lock();
      js->done = noted;
      if (!r && !js->error) js->error = r.error();
      js->cv.notify_all();
    }
    if (js->stop) break;
    js->cv.wait(lk);
  }
  return nullptr;
}

// Stops the thread after it has done every fsync it was asked for.
void stop_journal_sync(SessionRecorder& r) {
  if (!r.sync) return;
  {
    std::lock_guard lk(r.sync->mu);
    r.sync->stop = true;
  }
  r.sync->cv.notify_all();
  if (r.sync_running) {
    pthread_join(r.sync_thread, nullptr);
    r.sync_running = false;
  }
  // The thread's last reference held a raw pointer; drop it only now.
  r.sync.reset();
}

void fresh_journal_sync(SessionRecorder& r) {
  stop_journal_sync(r);
  r.sync = std::make_shared<JournalSync>();
  r.sync->fd = r.log->fd;
}

bool start_journal_thread(SessionRecorder& r) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 65536);
  const bool ok = pthread_create(&r.sync_thread, &attr, journal_sync_loop, r.sync.get()) == 0;
  pthread_attr_destroy(&attr);
  r.sync_running = ok;
  return ok;
}

// A failed fsync leaves the bytes written since the last good one in doubt;
// nothing more may be appended behind them.
SessionError fsync_failed(SessionRecorder& r, const SessionError& e) {
  std::string msg = fmt::format(fmt::runtime(kFsyncBroken), e.message);
  if (r.log) mark_log_broken(*r.log, msg);
  return SessionError{e.kind, msg};
}

void saturating_add(PricedUsage& a, const PricedUsage& b) {
  auto add = [](uint64_t& x, uint64_t y) { x = x + y < x ? UINT64_MAX : x + y; };
  add(a.input, b.input);
  add(a.output, b.output);
  add(a.thinking, b.thinking);
  add(a.cache_read, b.cache_read);
  add(a.cache_write, b.cache_write);
  add(a.web_searches, b.web_searches);
  if (b.cost) {
    if (a.cost) {
      add(*a.cost, *b.cost);
    } else {
      a.cost = b.cost;
    }
  }
  a.cost_partial = a.cost_partial || b.cost_partial;
}

void add_usage(std::optional<PricedUsage>& slot, const PricedUsage& u) {
  if (!slot) {
    slot = u;
  } else {
    saturating_add(*slot, u);
  }
}

}  // namespace

SessionRecorder::SessionRecorder(SessionRecorder&& o) noexcept {
  *this = std::move(o);
}

SessionRecorder& SessionRecorder::operator=(SessionRecorder&& o) noexcept {
  if (this == &o) return *this;
  stop_journal_sync(*this);
  planned_path = std::move(o.planned_path);
  log = std::move(o.log);
  o.log.reset();
  cwd = std::move(o.cwd);
  model = std::move(o.model);
  session_model = std::move(o.session_model);
  session_effort = o.session_effort;
  recorded_model = std::move(o.recorded_model);
  recorded_todo = std::move(o.recorded_todo);
  recorded_goal = std::move(o.recorded_goal);
  goal_log_goal = std::move(o.goal_log_goal);
  recorded_schedules = std::move(o.recorded_schedules);
  session_schedules = std::move(o.session_schedules);
  recorded_ultra = std::move(o.recorded_ultra);
  reply_usage = o.reply_usage;
  side_usage = o.side_usage;
  recorded = o.recorded;
  tail = std::move(o.tail);
  open_user = o.open_user;
  commits = std::move(o.commits);
  journal = std::move(o.journal);
  summarised = o.summarised;
  gaps = o.gaps;
  continued_from = std::move(o.continued_from);
  history_not_read = o.history_not_read;
  catalog_marker = o.catalog_marker;
  unsaved = std::move(o.unsaved);
  unsaved_told = o.unsaved_told;
  sync = std::move(o.sync);
  sync_thread = o.sync_thread;
  sync_running = std::exchange(o.sync_running, false);
  fsync_due = o.fsync_due;
  return *this;
}

SessionRecorder::~SessionRecorder() {
  stop_journal_sync(*this);
}

SessionRecorder new_session_recorder(std::string path, std::string cwd, std::string model) {
  SessionRecorder r;
  r.planned_path = std::move(path);
  r.cwd = std::move(cwd);
  r.model = std::move(model);
  return r;
}

void note_session_model(SessionRecorder& r, std::string model, ai::EffortLevel effort) {
  r.session_model = std::move(model);
  r.session_effort = effort;
}

std::string session_id_of(const SessionRecorder& r) {
  return session_id_of_path(r.log ? r.log->path : r.planned_path);
}

std::expected<void, SessionError> check_history_loaded(const SessionRecorder& r) {
  if (r.history_not_read)
    return std::unexpected(
        SessionError{SessionErrorKind::Other, "the session's history has not been read yet"});
  return {};
}

namespace {

std::expected<LogFile*, SessionError> open_recorder_log(SessionRecorder& r) {
  const std::string_view parent = path_dir(r.planned_path);
  const std::string dir(parent.empty() ? std::string_view(".") : parent);
  // The directory is private from the start: it holds what the person and
  // the model said.
  VX_TRY_VOID(make_private_dirs(dir));
  const auto before = file_mtime_ns(dir);
  std::string path = r.planned_path;
  std::expected<LogFile, SessionError> created = create_session_log(path);
  while (!created && created.error().kind == SessionErrorKind::AlreadyExists) {
    std::string next = new_log_name(dir, wall_ms_now());
    if (next == path) break;
    path = std::move(next);
    created = create_session_log(path);
  }
  if (!created) return std::unexpected(created.error());
  r.log = std::move(*created);
  r.planned_path.clear();
  session_log_append(*r.log, std::nullopt, LogRecord::meta(r.cwd, r.model));
  const auto after = file_mtime_ns(dir);
  std::optional<std::pair<uint64_t, uint64_t>> times;
  if (before && after) times = std::make_pair(*before, *after);
  append_catalog_stub(r.log->path, times);
  fresh_journal_sync(r);
  return &*r.log;
}

}  // namespace

std::expected<LogFile*, SessionError> ensure_recorder(SessionRecorder& r) {
  if (r.log) return &*r.log;
  auto opened = open_recorder_log(r);
  if (!opened && !r.unsaved) r.unsaved = opened.error();
  return opened;
}

BlockKey block_key(const ai::ContentItem& item) {
  BlockKey k;
  k.kind = item.kind;
  if (item.kind == ai::ItemKind::ToolResult || item.kind == ai::ItemKind::ToolUse) k.id = item.id;
  k.size = item.text.size() + item.arguments.size() + item.path.size();
  k.error = item.kind == ai::ItemKind::ToolResult && item.is_error();
  return k;
}

namespace {

// The blocks of `items` that `have` does not account for, each key of `have`
// standing for one block; `have` takes their keys.
ai::Message missing_blocks(std::span<const ai::ContentItem> items, std::vector<BlockKey>& have) {
  std::vector<bool> used(have.size(), false);
  ai::Message part{ai::Role::User, {}};
  for (const ai::ContentItem& b : items) {
    const BlockKey k = block_key(b);
    bool found = false;
    for (size_t i = 0; i < have.size() && !found; ++i)
      if (!used[i] && have[i] == k) used[i] = found = true;
    if (!found) part.items.push_back(b);
  }
  for (const ai::ContentItem& b : part.items) have.push_back(block_key(b));
  return part;
}

void append_message(SessionRecorder& r, LogFile& log, const ai::Message& m,
                    const PricedUsage* usage) {
  session_log_append_message(log, log.head, m, usage);
  r.open_user = m.role == ai::Role::User;
}

// A new message of the person right after another is set apart, so that a
// reader does not take it for the rest of the one before.
void append_new_message(SessionRecorder& r, LogFile& log, const ai::Message& m,
                        const PricedUsage* usage) {
  if (m.role == ai::Role::User && r.open_user) session_log_append(log, log.head, LogRecord::head());
  append_message(r, log, m, usage);
  r.tail.clear();
  if (m.role == ai::Role::User)
    for (const ai::ContentItem& b : m.items) r.tail.push_back(block_key(b));
}

// The blocks the person's message `recorded - 1` gained since it was
// recorded, as a continuation record right after it.
std::expected<void, SessionError> complete_tail(SessionRecorder& r, const ai::Message& m) {
  if (m.role != ai::Role::User || !r.log) return {};
  std::vector<BlockKey> have = r.tail;
  ai::Message part = missing_blocks(m.items, have);
  if (part.items.empty()) return {};
  if (!r.open_user) {
    // Something set the message apart meanwhile: the rest is a message of
    // its own rather than lost.
    append_new_message(r, *r.log, part, nullptr);
    r.tail = std::move(have);
    return {};
  }
  append_message(r, *r.log, part, nullptr);
  r.tail = std::move(have);
  return {};
}

}  // namespace

std::expected<void, SessionError> recorder_append(SessionRecorder& r,
                                                  const std::vector<ai::Message>& messages,
                                                  size_t n) {
  VX_TRY_VOID(check_history_loaded(r));
  n = std::min(n, messages.size());
  // The rest of a message recorded in parts comes first: nothing may stand
  // between its parts.
  if (r.recorded > 0 && r.recorded <= n) VX_TRY_VOID(complete_tail(r, messages[r.recorded - 1]));
  if (r.side_usage) {
    LogFile* log = VX_TRY(ensure_recorder(r));
    session_log_append(*log, log->head, LogRecord::head(), &*r.side_usage);
    r.side_usage.reset();
    r.open_user = false;
  }
  size_t a = r.recorded;
  if (a >= n) return {};

  if (r.continued_from && !r.log) {
    std::vector<LogRecord> opening;
    if (r.summarised && !messages.empty() && messages[0].items.size() == 1 &&
        messages[0].items[0].kind == ai::ItemKind::Text) {
      opening.push_back(LogRecord::summary(messages[0].items[0].text));
      a = std::max<size_t>(a, 1);
    }
    if (r.recorded_model)
      opening.push_back(LogRecord::model_change(r.recorded_model->first, r.recorded_model->second));
    if (r.recorded_todo != "[]") {
      LogRecord t;
      t.kind = RecordKind::Todo;
      t.todo_json = r.recorded_todo;
      opening.push_back(std::move(t));
    }
    if (r.recorded_goal) {
      LogRecord g;
      g.kind = RecordKind::Goal;
      g.goal = r.recorded_goal;
      opening.push_back(std::move(g));
    }
    if (!r.recorded_schedules.empty()) {
      LogRecord s;
      s.kind = RecordKind::Schedule;
      s.schedules = r.recorded_schedules;
      opening.push_back(std::move(s));
    }
    LogFile* log = VX_TRY(ensure_recorder(r));
    for (const auto& rec : opening) session_log_append(*log, log->head, rec);
    r.open_user = false;
  }

  std::optional<LogRecord> model_rec;
  if (r.session_model && (!r.recorded_model || r.recorded_model->first != *r.session_model ||
                          r.recorded_model->second != r.session_effort))
    model_rec = LogRecord::model_change(*r.session_model, r.session_effort);

  size_t usage_at = n;
  if (r.reply_usage) {
    for (size_t i = n; i-- > a;) {
      if (messages[i].role == ai::Role::Assistant) {
        usage_at = i;
        break;
      }
    }
  }
  LogFile* log = VX_TRY(ensure_recorder(r));
  if (model_rec) session_log_append(*log, log->head, *model_rec);
  for (size_t i = a; i < n; ++i) {
    const PricedUsage* usage = i == usage_at ? &*r.reply_usage : nullptr;
    append_new_message(r, *log, messages[i], usage);
  }
  if (usage_at < n) r.reply_usage.reset();
  r.recorded = n;
  if (model_rec) r.recorded_model = std::make_pair(model_rec->model, model_rec->effort);
  return {};
}

std::expected<void, SessionError> recorder_append_results(
    SessionRecorder& r, size_t at, std::span<const ai::ContentItem> results) {
  VX_TRY_VOID(check_history_loaded(r));
  if (results.empty() || !r.log || at == 0) return {};
  if (r.recorded == at) {
    // The first results of the step: the model's message is the log's last.
    ai::Message m{ai::Role::User, {results.begin(), results.end()}};
    append_new_message(r, *r.log, m, nullptr);
    r.recorded = at + 1;
    return {};
  }
  if (r.recorded != at + 1 || !r.open_user) return {};
  ai::Message part = missing_blocks(results, r.tail);
  if (!part.items.empty()) append_message(r, *r.log, part, nullptr);
  return {};
}

std::expected<void, SessionError> flush_recorder(SessionRecorder& r) {
  if (!r.log) return {};
  auto flushed = flush_session_log(*r.log);
  if (!flushed && !r.unsaved) r.unsaved = flushed.error();
  return flushed;
}

std::optional<std::string> take_unsaved_notice(SessionRecorder& r) {
  if (!r.unsaved || r.unsaved_told) return std::nullopt;
  r.unsaved_told = true;
  return fmt::format(fmt::runtime(translate("this session is not being saved: {}")),
                     r.unsaved->message);
}

std::string unfinished_log_note(const SessionRecorder& r, const SessionError& e) {
  std::string_view words = "the session's last records were not written: {}";
  if (r.log && r.log->pending_log.empty())
    words = "the session's last lines may not have reached the disk: {}";
  else if (!r.log || log_bytes_written(*r.log) == 0)
    words = "the session was not written: {}";
  return fmt::format(fmt::runtime(translate(words)), e.message);
}

std::expected<void, SessionError> record_session_model_now(SessionRecorder& r) {
  if (!r.log || r.open_user || !r.session_model) return {};
  VX_TRY_VOID(check_history_loaded(r));
  if (r.recorded_model && r.recorded_model->first == *r.session_model &&
      r.recorded_model->second == r.session_effort)
    return {};
  session_log_append(*r.log, r.log->head,
                     LogRecord::model_change(*r.session_model, r.session_effort));
  r.recorded_model = std::make_pair(*r.session_model, r.session_effort);
  return sync_session_log(r);
}

std::expected<void, SessionError> sync_session_log(SessionRecorder& r) {
  if (r.log) {
    if (!r.log->pending_log.empty()) r.fsync_due = true;
    VX_TRY_VOID(flush_recorder(r));
  }
  if (!r.fsync_due) return {};
  r.fsync_due = false;
  if (!r.sync) return {};
  if (!r.sync_running && !start_journal_thread(r)) {
    std::expected<void, SessionError> forced;
    {
      std::lock_guard fl(r.sync->file_mu);
      forced = force_to_disk(r.sync->fd->get());
    }
    if (!forced) return std::unexpected(fsync_failed(r, forced.error()));
    return {};
  }
  std::optional<SessionError> earlier;
  {
    std::lock_guard lk(r.sync->mu);
    ++r.sync->asked;
    earlier = std::exchange(r.sync->error, std::nullopt);
  }
  r.sync->cv.notify_all();
  if (earlier) return std::unexpected(fsync_failed(r, *earlier));
  return {};
}

std::expected<void, SessionError> finish_session(SessionRecorder& r) {
  auto synced = sync_session_log(r);
  std::optional<SessionError> waited;
  if (r.sync) {
    std::unique_lock lk(r.sync->mu);
    r.sync->cv.wait(lk, [&] { return r.sync->done >= r.sync->asked; });
    waited = std::exchange(r.sync->error, std::nullopt);
  }
  if (waited) waited = fsync_failed(r, *waited);
  if (r.log && r.log->pending_log.empty() && r.catalog_marker != r.log->length) {
    r.catalog_marker = r.log->length;
    update_catalog_entry(r.log->path, wall_ms_now(), &r.log->entries, &r.log->long_records,
                         &r.log->start);
  }
  if (!synced) return synced;
  if (waited) return std::unexpected(*waited);
  return {};
}

bool close_recorder(SessionRecorder& r) {
  (void)finish_session(r);
  stop_journal_sync(r);
  if (!r.log) return false;
  // A log this process made that holds nothing would stand in the list of
  // sessions as an empty one, and `-c` would take it up.
  const bool empty = r.log->created_here && log_bytes_written(*r.log) == 0;
  const std::string path = r.log->path;
  r.log.reset();
  if (!empty) return false;
  ::unlink(path.c_str());
  ::unlink(session_index_path(path).c_str());
  return true;
}

SessionError history_rewind_error(size_t n) {
  return SessionError{SessionErrorKind::InvalidInput,
                      fmt::format("the session's log holds no message {} to go back to", n)};
}

std::vector<CommitRecord> commits_after(const SessionRecorder& r, size_t position) {
  std::vector<CommitRecord> out;
  for (const auto& [pos, c] : r.commits)
    if (pos > position) out.push_back(c);
  return out;
}

void add_reply_usage(SessionRecorder& r, const PricedUsage& u) {
  add_usage(r.reply_usage, u);
}
void add_side_usage(SessionRecorder& r, const PricedUsage& u) {
  add_usage(r.side_usage, u);
}

std::expected<void, SessionError> record_commit(SessionRecorder& r, CommitRecord commit) {
  VX_TRY_VOID(check_history_loaded(r));
  LogFile* log = VX_TRY(ensure_recorder(r));
  LogRecord rec;
  rec.kind = RecordKind::Commit;
  rec.commit = commit;
  session_log_append(*log, log->head, rec);
  r.commits.emplace_back(r.recorded, std::move(commit));
  return {};
}

std::expected<void, SessionError> queue_journal_record(SessionRecorder& r, const Signature& s) {
  VX_TRY_VOID(check_history_loaded(r));
  if (!r.log) return {};
  LogRecord rec;
  rec.kind = RecordKind::Signed;
  rec.signature = s;
  session_log_append(*r.log, r.log->head, rec);
  r.journal.emplace_back(r.recorded, s);
  return {};
}

std::expected<void, SessionError> record_compaction(SessionRecorder& r, const LogRecord& compact,
                                                    size_t conversation_length) {
  VX_TRY_VOID(check_history_loaded(r));
  LogFile* log = VX_TRY(ensure_recorder(r));
  VX_TRY_VOID(append_record_durably(*log, compact));
  r.recorded = conversation_length;
  r.summarised = true;
  // The snapshot is no message record: what its last message gains later
  // is recorded as a message of its own.
  r.open_user = false;
  r.tail.clear();
  if (!compact.compact.empty() && compact.compact.back().kind == RecordKind::Message)
    for (const ai::ContentItem& b : compact.compact.back().message.items)
      r.tail.push_back(block_key(b));
  RestoredState st;
  SeenFlags seen;
  apply_state_record(seen, compact, st);
  if (st.model) r.recorded_model = std::make_pair(*st.model, st.effort);
  r.recorded_todo = st.todo_json;
  r.recorded_goal = st.goal;
  r.recorded_schedules = st.schedules;
  r.commits.clear();
  r.journal.clear();
  return {};
}

SessionRecorder recorder_from_open_log(LogFile log, std::string cwd, std::string model,
                                       const RestoredState& state) {
  SessionRecorder r;
  r.log = std::move(log);
  r.cwd = std::move(cwd);
  r.model = std::move(model);
  if (state.model) r.recorded_model = std::make_pair(*state.model, state.effort);
  r.recorded_todo = state.todo_json;
  r.recorded_goal = state.goal;
  // goal.log beside the log already holds the entries of the goal it recorded.
  r.goal_log_goal = state.goal;
  r.recorded_schedules = state.schedules;
  r.recorded_ultra = state.ultra;
  fresh_journal_sync(r);
  return r;
}

std::expected<void, SessionError> leave_critical_log(SessionRecorder& r) {
  if (!r.log) return {};
  const std::vector<LogIndexEntry>& entries = r.log->entries;
  const bool critical = std::any_of(entries.begin(), entries.end(), [](const LogIndexEntry& e) {
    return e.kind == kKindUnknownCritical;
  });
  if (!critical) return {};
  std::string dir(path_dir(r.log->path));
  if (dir.empty())
    return std::unexpected(SessionError{SessionErrorKind::InvalidInput,
                                        fmt::format("{}: the log has no directory", r.log->path)});
  std::string next = new_log_name(dir, wall_ms_now());
  r.continued_from = std::make_pair(r.log->path, r.log->head);
  stop_journal_sync(r);
  r.log.reset();
  r.planned_path = std::move(next);
  r.recorded = 0;
  return {};
}

namespace {

// What of the loaded conversation the log holds: the results the loader made
// up for calls whose result was never recorded are not in it, so the next
// append writes them and the log says what the model was told.
void note_loaded_tail(SessionRecorder& r, const std::vector<ai::Message>& messages) {
  auto made_up = [](const ai::ContentItem& b) {
    return b.kind == ai::ItemKind::ToolResult && b.text == kUnrecordedCall;
  };
  size_t n = messages.size();
  if (n > 0 && messages[n - 1].role == ai::Role::User && !messages[n - 1].items.empty() &&
      std::all_of(messages[n - 1].items.begin(), messages[n - 1].items.end(), made_up))
    --n;
  r.recorded = n;
  r.tail.clear();
  r.open_user = n > 0 && messages[n - 1].role == ai::Role::User;
  if (!r.open_user) return;
  for (const ai::ContentItem& b : messages[n - 1].items)
    if (!made_up(b)) r.tail.push_back(block_key(b));
}

// The lines after the last record the index holds are lines that did not read (a torn last
// line was cut at opening): no branch reaches them, so the walk of the branch cannot count
// them among the records it passed over.
std::expected<uint64_t, SessionError> unread_lines_after(int fd, uint64_t from, uint64_t to) {
  constexpr uint64_t kChunk = 1 << 16;
  std::string buf;
  uint64_t lines = 0;
  bool blank = true;
  for (uint64_t at = from; at < to; at += buf.size()) {
    buf.resize(static_cast<size_t>(std::min(kChunk, to - at)));
    VX_TRY_VOID(pread_exact(fd, at, buf.size(), buf.data()));
    for (char c : buf) {
      if (c == '\n') {
        lines += blank ? 0 : 1;
        blank = true;
      } else {
        blank = false;
      }
    }
  }
  return lines;
}

// The lines between indexed records that no record could be read from: a damaged line
// between two records leaves the chain whole when nothing names it as a parent.
std::expected<uint64_t, SessionError> unread_lines_between(
    int fd, const std::vector<LogIndexEntry>& entries) {
  uint64_t lines = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    const uint64_t from = entries[i - 1].line_end(), to = entries[i].offset;
    if (to > from) lines += VX_TRY(unread_lines_after(fd, from, to));
  }
  return lines;
}

}  // namespace

void note_recorded_history(SessionRecorder& r, const std::vector<ai::Message>& messages) {
  note_loaded_tail(r, messages);
}

std::expected<ResumedSession, SessionError> resume_session_log(const std::string& path) {
  OpenedLog opened = VX_TRY(open_session_log_locked(path));
  LogFile& log = opened.log;
  const uint64_t indexed_end = log.entries.empty() ? 0 : log.entries.back().line_end();
  const uint64_t unread_tail = VX_TRY(unread_lines_after(log.fd->get(), indexed_end, log.length));
  const uint64_t unread_middle = VX_TRY(unread_lines_between(log.fd->get(), log.entries));
  LoadedSession loaded;
  // The tree borrows the log's entries while the branch is read rather than
  // holding a copy of them (on an error the log is dropped with it).
  SessionTree tree{path, std::move(log.entries), log.start};
  if (log.head) loaded = VX_TRY(load_session_log(tree, *log.head));
  std::string cwd, model;
  for (const auto& e : tree.first_entries()) {
    if (e.parent != 0) continue;
    auto first = VX_TRY(read_session_record(tree, e.id));
    if (first.record.kind == RecordKind::Meta) {
      cwd = std::move(first.record.cwd);
      model = std::move(first.record.model);
    }
    break;
  }
  log.entries = std::move(tree.entries);
  append_catalog_stub(path, std::nullopt);
  ResumedSession out{
      recorder_from_open_log(std::move(opened.log), std::move(cwd), std::move(model), loaded.state),
      {}};
  note_loaded_tail(out.recorder, loaded.messages);
  out.recorder.summarised = loaded.summarized;
  // A lost line that was a parent is both a gap in the branch and an unread line: each
  // damaged line is counted once, whichever way it showed.
  out.recorder.gaps = std::max(loaded.breaks, unread_middle) + unread_tail;
  out.recorder.commits = std::move(loaded.commits);
  out.recorder.journal = std::move(loaded.signatures);
  if (auto left = leave_critical_log(out.recorder); !left) {
    close_recorder(out.recorder);
    return std::unexpected(left.error());
  }
  out.loaded = std::move(loaded);
  return out;
}

}  // namespace vx::core::session
