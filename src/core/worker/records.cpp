// Session switching and the session's records, on the worker's thread.
#include "core/worker/records.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/crew/crew.h"
#include "core/goal/log.h"
#include "core/peer/record.h"
#include "core/schedule/list.h"
#include "core/session/catalog.h"
#include "core/session/fileio.h"
#include "core/session/marks.h"
#include "core/session/recorder.h"
#include "core/session/resume_list.h"
#include "core/session/store.h"
#include "core/session/transcript_tail.h"
#include "core/toolset/services.h"
#include "core/turn/conversation_reset.h"
#include "core/worker/commands.h"
#include "core/zarbo.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"

namespace vx::core {
namespace {

constexpr size_t kNameChars = 80;

std::string log_path_of(const session::SessionRecorder& r) {
  return r.log ? r.log->path : r.planned_path;
}

std::string session_dir_of(const session::SessionRecorder& r) {
  return std::string(session::path_dir(log_path_of(r)));
}

uint64_t now_ms() {
  const int64_t ns = platform::system_clock().wall_ns();
  return ns > 0 ? static_cast<uint64_t>(ns / 1'000'000) : 0;
}

// The requests name the session they belong to.
void announce_switch(WorkerState& w, const std::string& old_id) {
  if (!w.recorder) return;
  const std::string id = session::session_id_of(*w.recorder);
  if (id == old_id) return;
  w.session->request.session_id = id;
}

// The pane, the peers' record and the tools' shells follow the session to
// its new log (`source` 1 new, 2 resume).
void announce_to_status(const WorkerState& w, uint8_t source) {
  if (!w.recorder) return;
  const std::string id = session::session_id_of(*w.recorder);
  announce_session(id, peer_sid_of_log(log_path_of(*w.recorder), id), source);
}

// After a switch: the interface's queued work and the advice of the old
// conversation are dropped, and the goal with it; the old conversation's
// background subagents stop and leave no notes in the new one.
void switch_bookkeeping(WorkerState& w) {
  if (w.ctx.crew) crew_stop_all_background(*w.ctx.crew);
  w.ctx.advice_notes.clear();
  w.advice_baseline = w.advice_highest;
  w.ctx.goal.reset();
}

void todo_restore(AgentSession& s, std::string_view json) {
  if (s.services.todo_list)
    s.services.todo_list->restore(json, platform::system_clock().mono_now());
}

RestoredRecords restored_of(const session::SessionRecorder& r) {
  RestoredRecords out;
  out.goal = r.recorded_goal;
  if (r.recorded_model) out.model = ModelRecord{r.recorded_model->first, r.recorded_model->second};
  out.todo_json = r.recorded_todo;
  out.schedules = r.recorded_schedules.size();
  out.ultra = r.recorded_ultra;
  return out;
}

// The event that shows a session's history: its summary, the shown part and
// what came back with it.
UiEvent history_event(UiEvent::Kind kind, const session::SessionRecorder& r,
                      const std::vector<ai::Message>& history, bool whole) {
  const size_t start = whole ? 0 : session::transcript_tail_start(history);
  UiEvent e;
  e.kind = kind;
  e.text =
      session::history_summary(session::session_id_of(r), history.size(), history.size() - start);
  session::append_load_notes(e.text, r);
  e.shown = session::clone_transcript_tail(history, start);
  e.notes = session::transcript_notes(r, start);
  e.restored = restored_of(r);
  return e;
}

// Holds a log's lock for a moment; false when another process holds it.
bool log_is_free(const std::string& path, platform::UniqueFd& held) {
  held = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!held) return true;  // the removal reports why it cannot find it
  return ::flock(held.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace

std::string clean_session_name(std::string_view text) {
  std::string out;
  size_t chars = 0;
  bool gap = false;
  size_t i = 0;
  while (i < text.size() && chars < kNameChars) {
    const size_t from = i;
    const char32_t cp = platform::decode_utf8_lenient(text, i);
    if (i == from) ++i;
    const bool blank = cp < 33 || (cp >= 127 && cp <= 160);
    if (blank) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      if (chars + 1 >= kNameChars) break;
      out += ' ';
      ++chars;
      gap = false;
    }
    out.append(text.substr(from, i - from));
    ++chars;
  }
  return out;
}

bool continue_log_at_start(WorkerState& w) {
  if (!w.ctx.continued || !w.recorder) return true;
  const auto& history = w.session->conversation.history;
  if (history.empty()) return true;
  return send(w, history_event(UiEvent::Kind::HistoryRestored, *w.recorder, history,
                               w.ctx.show_whole_history));
}

bool interface_ready(WorkerState& w) {
  if (!w.recorder) return true;
  const std::string dir = session_dir_of(*w.recorder);
  if (dir.empty()) return true;
  std::vector<std::string> prompts = session::read_prompt_history(dir);
  if (prompts.empty()) return true;
  UiEvent e;
  e.kind = UiEvent::Kind::PromptHistory;
  e.items = std::move(prompts);
  return send(w, std::move(e));
}

bool new_session(WorkerState& w) {
  AgentSession& s = *w.session;
  std::string text;
  std::string old_id;
  if (w.recorder) {
    session::SessionRecorder& r = *w.recorder;
    old_id = session::session_id_of(r);
    const std::string dir = session_dir_of(r);
    session::SessionRecorder fresh =
        session::new_session_recorder(session::new_log_name(dir, now_ms()), r.cwd, r.model);
    (void)session::finish_session(r);
    session::close_recorder(r);
    r = std::move(fresh);
    text = fmt::format("the conversation has been started afresh: session {}",
                       session::session_id_of(r));
  } else {
    text = "the conversation has been started afresh; no session is kept";
  }
  reset_todo_state(s, {});
  switch_bookkeeping(w);
  announce_switch(w, old_id);
  announce_to_status(w, 1);
  UiEvent e;
  e.kind = UiEvent::Kind::SessionSwitched;
  e.text = std::move(text);
  return send(w, std::move(e));
}

namespace {

// The project's other sessions as one event; `quiet` sends an empty list
// as it is (the menu asked while the person typed) rather than as a notice.
// After the person pinned, unpinned or deleted a session the list always
// goes out, an empty one too, so that no row of a gone session stays
// listed; an empty one then also says so.
bool list_sessions(WorkerState& w, const std::string& dir, const std::string& current, bool quiet,
                   bool after_marks = false) {
  std::string list;
  std::vector<session::ResumeListEntry> sessions = session::resume_list(dir, current, now_ms());
  for (const auto& entry : sessions)
    list += fmt::format("{}{}  {}", list.empty() ? "" : "\n", entry.id, entry.title);
  const bool none = sessions.empty();
  if (none && !quiet && !after_marks)
    return notice(w, "there are no other sessions in this directory yet");
  UiEvent e;
  e.kind = UiEvent::Kind::SessionList;
  e.text = std::move(list);
  e.figure = sessions.size();
  e.sessions = std::move(sessions);
  if (!send(w, std::move(e))) return false;
  if (none && after_marks) return notice(w, "there are no other sessions in this directory now");
  return true;
}

}  // namespace

namespace {

// The conversation goes on with the model and level it was held with; the
// level as far as that model takes it.
bool restore_recorded_model(WorkerState& w, const std::string& recorded, ai::EffortLevel effort) {
  const ChosenModel& now = w.session->choice;
  const std::string current = now.account.empty() ? now.model : now.model + "@" + now.account;
  if (recorded == current &&
      ai::clamp_effort(effort, ai::model_efforts(now.model, now.traits_flags)) == now.effort)
    return true;
  std::expected<ModelChoice, std::string> choice = parse_model_choice(recorded);
  if (!choice) {
    UiEvent e;
    e.kind = UiEvent::Kind::ModelError;
    e.text = fmt::format("the session's model `{}`: {}", recorded, choice.error());
    return send(w, std::move(e));
  }
  SwitchModelRequest request;
  request.choice = std::move(*choice);
  if (request.choice.model) request.efforts.emplace_back(*request.choice.model, effort);
  return switch_model_on_worker(w, request);
}

}  // namespace

bool resume_session(WorkerState& w, const std::optional<std::string>& name) {
  if (!w.recorder) return notice(w, "no session is kept: there is nothing to resume");
  session::SessionRecorder& r = *w.recorder;
  const std::string dir = session_dir_of(r);
  if (dir.empty()) return notice(w, "the session's journal has no directory");
  const std::string current = session::session_id_of(r);
  if (!name) return list_sessions(w, dir, current, false);
  const std::optional<std::string> path =
      name->find('/') == std::string::npos ? session::find_session_log(dir, *name) : std::nullopt;
  if (!path)
    return notice(w, fmt::format("there is no session `{}` for this directory (or the start of "
                                 "the name suits several at once); `/resume` \xE2\x80\x94 the list",
                                 *name));
  if (*path == log_path_of(r)) return notice(w, "this is the current session itself");
  auto resumed = session::resume_session_log(*path);
  if (!resumed) return notice(w, fmt::format("{}: {}", *path, resumed.error().message));

  AgentSession& s = *w.session;
  session::LoadedSession& loaded = resumed->loaded;
  reset_todo_state(s, std::move(loaded.messages));
  s.conversation.history_starts_with_summary = loaded.summarized;
  s.request.restore_pending = true;
  todo_restore(s, resumed->recorder.recorded_todo);
  resumed->recorder.cwd = r.cwd;
  resumed->recorder.model = r.model;
  (void)session::finish_session(r);
  session::close_recorder(r);
  r = std::move(resumed->recorder);

  UiEvent reply = history_event(UiEvent::Kind::SessionSwitched, r, s.conversation.history, false);
  switch_bookkeeping(w);
  announce_switch(w, current);
  announce_to_status(w, 2);
  if (!send(w, std::move(reply))) return false;
  // The goal the log held came with the reply; the interface decides how it
  // comes back and tells the worker.
  w.ctx.goal = r.recorded_goal;
  if (r.recorded_model) {
    UiEvent e;
    e.kind = UiEvent::Kind::SessionState;
    e.state_kind = SessionStateKind::Model;
    e.model_record = ModelRecord{r.recorded_model->first, r.recorded_model->second};
    if (!send(w, std::move(e))) return false;
    return restore_recorded_model(w, r.recorded_model->first, r.recorded_model->second);
  }
  return true;
}

bool mark_session(WorkerState& w, const SessionMarkRequest& request) {
  // Asked while typing: no kept session means no list, and nothing to say.
  if (request.action == SessionMarkAction::List && !w.recorder) return true;
  if (!w.recorder) return notice(w, "no session is kept: there is nothing to name");
  session::SessionRecorder& r = *w.recorder;
  const std::string dir = session_dir_of(r);
  if (dir.empty()) return notice(w, "the session's journal has no directory");
  const std::string current = session::session_id_of(r);
  switch (request.action) {
    case SessionMarkAction::List:
      return list_sessions(w, dir, current, true);
    case SessionMarkAction::Name: {
      const std::string name = clean_session_name(request.text);
      // The session's folder is made with its log, which may not be written yet: a name given
      // before the first message is kept for the session all the same.
      if (auto made = session::make_private_dirs(dir); !made)
        return notice(w, fmt::format("the name was not written: {}", made.error().message));
      if (auto set = session::set_session_note(dir, current, name); !set)
        return notice(w, fmt::format("the name was not written: {}", set.error().message));
      if (name.empty()) return notice(w, fmt::format("the session {} has no name now", current));
      return notice(w, fmt::format("the session {} is named \xC2\xAB{}\xC2\xBB", current, name));
    }
    case SessionMarkAction::Toggle:
      if (auto toggled = session::toggle_session_flag(dir, request.text); !toggled)
        return notice(
            w, fmt::format("the sessions' marks were not written: {}", toggled.error().message));
      return list_sessions(w, dir, current, false, true);
    case SessionMarkAction::Delete: {
      if (request.text == current) return notice(w, "the session in use is not deleted");
      // A refusal or failure is said, then the list as it stands goes out
      // again: the window never keeps a row the disk no longer has.
      const auto refused = [&](std::string text) {
        return notice(w, std::move(text)) && list_sessions(w, dir, current, false, true);
      };
      // Only a session of this directory, named exactly: never a path.
      std::optional<std::string> path;
      if (request.text.find('/') == std::string::npos && !request.text.empty())
        path = session::find_session_log(dir, request.text);
      if (!path || session::session_id_of_path(*path) != request.text)
        return refused(fmt::format("there is no session `{}` for this directory", request.text));
      platform::UniqueFd held;
      if (!log_is_free(*path, held))
        return refused(
            fmt::format("the session {} is open in another vexmoor process", request.text));
      if (::unlink(path->c_str()) != 0)
        return refused(
            fmt::format("the session {} was not deleted: {}", request.text, std::strerror(errno)));
      (void)::unlink((*path + ".idx").c_str());
      auto lock = platform::open_lock_file(dir, "the sessions' marks", std::chrono::seconds(1));
      if (lock) {
        auto marks = session::read_marks(dir);
        std::erase_if(marks, [&](const session::SessionMark& m) { return m.id == request.text; });
        if (auto written = session::write_marks(std::move(marks), dir); !written)
          return refused(
              fmt::format("the sessions' marks were not written: {}", written.error().message));
      }
      return list_sessions(w, dir, current, false, true);
    }
  }
  return true;
}

bool commit_made(WorkerState& w, CommitMade made) {
  if (!platform::is_space(made.note))
    w.session->conversation.pending_notes.push_back(std::move(made.note));
  if (!w.recorder || !w.recorder->log) return true;
  session::SessionRecorder& r = *w.recorder;
  const std::string sha = made.commit.sha;
  std::expected<void, session::SessionError> done = session::check_history_loaded(r);
  if (done) done = session::record_commit(r, std::move(made.commit));
  if (done) done = session::sync_session_log(r);
  if (done) return true;
  return notice(w, fmt::format("the session's journal did not keep commit {}: {}", sha.substr(0, 7),
                               done.error().message));
}

void remember_prompt(WorkerState& w, std::string_view text) {
  if (!w.recorder) return;
  const std::string path = log_path_of(*w.recorder);
  if (session::path_dir(path).empty()) return;
  session::record_prompt(path, text);
}

void record_log(WorkerState& w, const session::LogRecord& record) {
  if (!w.recorder) return;
  session::SessionRecorder& r = *w.recorder;
  // The ultra cycle is logged when it moves, once per change.
  const bool ultra = record.kind == session::RecordKind::Ultra;
  if (ultra && r.recorded_ultra == record.ultra) return;
  auto log = session::ensure_recorder(r);
  if (!log) return;
  session::session_log_append(**log, (*log)->head, record);
  if (!ultra) return;
  r.recorded_ultra = record.ultra;
  (void)session::sync_session_log(r);
}

void open_log_now(WorkerState& w) {
  if (!w.recorder || w.recorder->log) return;
  if (session::ensure_recorder(*w.recorder)) (void)session::sync_session_log(*w.recorder);
}

void record_model(WorkerState& w, const ModelRecord& record) {
  if (!w.recorder || w.last_model_record == record) return;
  session::SessionRecorder& r = *w.recorder;
  if (!r.log || !session::check_history_loaded(r)) return;
  session::session_log_append(*r.log, r.log->head,
                              session::LogRecord::model_change(record.choice, record.effort));
  w.last_model_record = record;
  (void)session::sync_session_log(r);
}

void write_goal_log(WorkerState& w) {
  if (!w.recorder) return;
  AgentSession& s = *w.session;
  const std::string todo = s.services.todo_list ? s.services.todo_list->steps_json() : "[]";
  // The interface's goal is the session's: one it removed is recorded as gone.
  (void)goal_log_write_current(*w.recorder, s.conversation.history, todo, w.ctx.goal);
}

bool sync_schedules(WorkerState& w) {
  if (!w.recorder || !w.ctx.schedules) return true;
  session::SessionRecorder& r = *w.recorder;
  const std::string id = session::session_id_of(r);
  schedule::ScheduleHandle& h = *w.ctx.schedules;
  if (w.schedule_mark == id) {
    std::vector<session::ScheduleEntry> entries;
    {
      std::lock_guard lock(h.mu);
      if (h.list.revision == w.schedule_revision) return true;
      w.schedule_revision = h.list.revision;
      entries = h.list.entries;
    }
    if (entries == r.recorded_schedules) return true;
    auto log = session::ensure_recorder(r);
    if (!log) return true;
    session::LogRecord rec;
    rec.kind = session::RecordKind::Schedule;
    rec.schedules = entries;
    session::session_log_append(**log, (*log)->head, rec);
    r.recorded_schedules = std::move(entries);
    (void)session::sync_session_log(r);
    return true;
  }
  {
    std::lock_guard lock(h.mu);
    // At the run's first look, a schedule the person made while the session was opening
    // (typed at once) belongs to this session: it stays, with its id, beside those the log
    // kept. A switch to another session leaves the last one's schedules behind.
    std::vector<session::ScheduleEntry> made;
    if (!w.schedule_mark)
      for (const session::ScheduleEntry& e : h.list.entries)
        if (std::none_of(r.recorded_schedules.begin(), r.recorded_schedules.end(),
                         [&](const session::ScheduleEntry& kept) { return kept.id == e.id; }))
          made.push_back(e);
    const uint32_t counter = h.list.id_counter;
    schedule::pause_schedules_on_resume(h.list, r.recorded_schedules);
    w.schedule_revision = h.list.revision;
    if (!made.empty()) {
      for (session::ScheduleEntry& e : made) h.list.entries.push_back(std::move(e));
      h.list.id_counter = std::max(h.list.id_counter, counter);
      ++h.list.revision;  // the next look writes them to the log
    }
  }
  w.schedule_mark = id;
  UiEvent tick;
  tick.kind = UiEvent::Kind::ScheduleTick;
  return send(w, std::move(tick));
}

}  // namespace vx::core
