#include "tui/host/host.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "core/env.h"
#include "core/lang/lang.h"
#include "core/permit/mode.h"
#include "core/permit/state.h"
#include "core/session/recorder.h"
#include "core/session_facts.h"
#include "core/turn/harness_texts.h"
#include "core/turn/memory_recall.h"
#include "core/turn/question.h"
#include "core/turn/queue.h"
#include "core/update/release_watch.h"
#include "core/worker/link.h"
#include "core/worker/session_worker.h"
#include "core/zarbo.h"
#include "core/zone.h"
#include "mcp/hub.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/sigint.h"
#include "platform/text/text.h"
#include "platform/thread.h"
#include "tools/context.h"
#include "tools/index/service.h"
#include "tui/accounts/current_model.h"
#include "tui/agents/crew_link.h"
#include "tui/app/arms.h"
#include "tui/books/link.h"
#include "tui/git/link.h"
#include "tui/git/watch.h"
#include "tui/host/pane_askers.h"
#include "tui/host/session_loop.h"
#include "tui/host/startup.h"
#include "tui/host/turn_sink.h"
#include "tui/input/editor.h"
#include "tui/input/suggester.h"
#include "tui/main/status.h"
#include "tui/main/status_facts.h"
#include "tui/memory/link.h"
#include "tui/schedule/alarm.h"
#include "tui/services/index_command.h"
#include "tui/services/peer_host.h"
#include "tui/services/settings_reload.h"
#include "tui/services/watch.h"
#include "tui/ship/writer.h"
#include "tui/side/host.h"
#include "tui/term/reader.h"
#include "tui/term/terminal.h"
#include "tui/transcript/rows.h"
#include "tui/transcript/welcome.h"
#include "tui/ultra/auto.h"
#include "tui/workflow/offer.h"

namespace vx::tui {
namespace {

struct WindowSize {
  uint16_t columns = 80;
  uint16_t rows = 24;
};

// 80 by 24 when the query fails or reports nothing: both are replaced, never
// one of them.
WindowSize window_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  return {ws.ws_col, ws.ws_row};
}

std::string home_relative(const std::string& path) {
  auto home = core::process_env().lookup("HOME");
  if (!home || home->empty() || home->size() < 2) return path;
  if (path == *home) return "~";
  if (path.starts_with(*home) && path.size() > home->size() && path[home->size()] == '/')
    return "~" + path.substr(home->size());
  return path;
}

std::string model_label(const core::AgentSession& s) {
  return s.choice.account.empty() ? s.choice.model : s.choice.model + "@" + s.choice.account;
}

// Three rows behind a bar and an empty one: the program and its build, the
// model with the permission mode and the project, and the main keys.
void write_banner(App& app, const SessionStackRun& run) {
  const Theme& t = app.screen.theme;
  const std::string bar = t.style(StyleSlot::prompt) + "\u258c" + t.reset + " ";
  const std::string bold = t.colours() ? "\x1b[1m" : "";
  std::string first = bar + bold + t.style(StyleSlot::heading) + "vexmoor" + t.reset + " " +
                      t.style(StyleSlot::dim);
  first += platform::terminal_safe_text(run.version_line).view();
  first += " \u00b7 a coding agent for the terminal" + t.reset;
  std::string second = bar;
  second += platform::terminal_safe_text(model_label(*run.session)).view();
  if (run.session->services.permit && run.session->services.permit->mode)
    second +=
        fmt::format(" \u00b7 permissions {}",
                    core::permission_mode_word(run.session->services.permit->mode->effective()));
  if (run.project_root)
    second += " \u00b7 " +
              std::string(platform::terminal_safe_text(home_relative(*run.project_root)).view());
  // Without a key the first thing to do is sign in, and Enter does it.
  const std::string_view keys =
      app.turn.signin_at_start
          ? "Enter \u2014 sign in \u00b7 Ctrl+P commands \u00b7 Shift+Tab permissions \u00b7 F1 "
            "keys"
          : "Ctrl+P commands \u00b7 F3 models \u00b7 Shift+Tab permissions \u00b7 Esc interrupt "
            "\u00b7 F1 keys";
  const std::string third =
      bar + t.style(StyleSlot::dim) + std::string(core::translate(keys)) + t.reset;
  app.transcript.pending_rows.push_back(std::move(first));
  app.transcript.pending_rows.push_back(std::move(second));
  app.transcript.pending_rows.push_back(third);
  app.transcript.pending_rows.emplace_back();
}

// The draft and the notice a restart carried. The notice is the old
// process's own when it left one, else when and from which build it came.
void restore_handoff(App& app, const tools::RestartHandoff& h) {
  app.line.input = h.draft;
  size_t cursor = std::min<uint64_t>(h.cursor, app.line.input.size());
  while (cursor > 0 && cursor < app.line.input.size() &&
         (static_cast<unsigned char>(app.line.input[cursor]) & 0xC0) == 0x80)
    --cursor;
  app.line.cursor = cursor;
  if (!h.notes.empty())
    push_notice(app, h.notes.size() == 1 ? "the `!` command's output goes with your next message"
                                         : "the `!` commands' output goes with your next message");
  if (!h.said.empty()) {
    push_notice(app, h.said);
    return;
  }
  std::string text = "restarted";
  if (h.at != 0) {
    const int64_t local = static_cast<int64_t>(h.at) + h.offset;
    const int64_t day = ((local % 86400) + 86400) % 86400;
    text += fmt::format(" at {:02}:{:02}", day / 3600, day / 60 % 60);
  }
  if (!h.from.empty()) text += fmt::format(" (from {})", h.from);
  push_notice(app, text);
}

// What a restart carries of the jobs: the running ones, while the files of
// those that ended are removed with them.
std::vector<tools::HandoffJob> collect_handoff_jobs(tools::JobTable& table) {
  std::vector<tools::HandoffJob> jobs = tools::running_jobs_for_handoff(table);
  for (uint32_t id : tools::job_ids(table)) (void)tools::remove_ended_job(table, id);
  return jobs;
}

sigset_t session_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // The terminal's size changes come as a signal, so the loop never polls for them.
  sigaddset(&set, SIGWINCH);
  return set;
}

// Waits for the session's signals and turns each into the end of the
// terminal's input, which the App takes as a quit.
class SignalWatch {
 public:
  SignalWatch(std::shared_ptr<UiEvents> ui, int terminal_fd)
      : thread_([this, ui = std::move(ui), terminal_fd] {
          const sigset_t set = session_signals();
          for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0) return;
            if (stopping_.load()) return;
            if (sig == SIGWINCH) {
              const WindowSize size = window_size(terminal_fd);
              if (!ui->send(Resize{size.columns, size.rows})) return;
              continue;
            }
            // A program that owns the terminal for a while (the editor)
            // takes its own Ctrl+C: the session neither quits nor stops a turn.
            if (sig == SIGINT && platform::sigint_flag_scope_active()) {
              platform::sigint_flag = 1;
              continue;
            }
            int none = 0;
            received_.compare_exchange_strong(none, sig);
            (void)ui->send(InputBytes{});
          }
        }) {}
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // The first signal that asked the session to end; 0 while none did.
  int received() const { return received_.load(); }
  ~SignalWatch() {
    stopping_.store(true);
    ::pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// The App's options: the screen's size, the session's account and model, the run's settings.
AppOptions app_options(const SessionStackRun& run, WindowSize size,
                       const std::optional<std::filesystem::path>& config_dir) {
  const core::AgentSession& session = *run.session;
  AppOptions options;
  options.columns = size.columns;
  options.rows = size.rows;
  options.full_screen = run.full_screen;
  options.config_dir = config_dir;
  if (run.settings) options.theme_setting = run.settings->theme;
  if (run.project_root) options.project_dir = std::filesystem::path(*run.project_root);
  options.account = session.choice.account;
  options.provider.assign(core::account_provider(session));
  options.model = session.choice.model;
  options.build_label = run.build_label;
  return options;
}

// The App takes what the run assembled: the status sources, the settings, the jobs, the
// schedules, the workflows and the sidebar's sources. Answers the job table's wake, when the
// session takes jobs.
std::shared_ptr<JobWake> connect_app_to_run(App& app, SessionStackRun& run,
                                            const AppOptions& options) {
  core::AgentSession& session = *run.session;
  connect_status_sources(app, session, run.settings);
  app.accounts.model.read_window_facts = run.window_facts;
  if (session.services.permit) app.settings.checker_slot = session.services.permit->checker_slot;
  if (run.settings) {
    std::error_code missing;
    start_session_settings(
        app, *run.settings,
        options.config_dir &&
            std::filesystem::exists(*options.config_dir / "settings.toml", missing),
        run.settings_notice);
  }
  current_model_info(app);
  note_current_account(app, std::chrono::steady_clock::now(), true);
  // A job's end may start a turn; the table rings before any job of it runs.
  std::shared_ptr<JobWake> job_wake = run.jobs ? install_job_wake(*run.jobs) : nullptr;
  if (run.settings) app.ultra.auto_turns.todo_continue_off = run.settings->todo_continue == false;
  // Jobs a restart carried: the table takes them, or without one they are
  // stopped and reaped.
  if (run.handoff && !run.handoff->jobs.empty()) {
    if (run.jobs)
      tools::adopt_handoff_jobs(run.jobs, run.handoff->jobs);
    else
      tools::start_job_reaper(tools::collect_live_jobs(run.handoff->jobs));
  }
  app.jobs.table = run.jobs;
  app.schedules.handle = run.schedules;
  app.workflows.start = std::move(run.start_workflow);
  app.ultra.cycle.on = run.ultra;
  app.workflows.runs.control = run.workflow_control;
  connect_sidebar_sources(app, run.tool_context.get(), run.mcp_names, run.mcp_summaries,
                          run.mcp_status);
  if (run.jobs) app.turn.background_switch = run.background_switch;
  return job_wake;
}

// News of other threads that reaches the screen as events: an MCP restart's report, a job's
// end, the code index's progress.
void route_news_to_screen(App& app, SessionStackRun& run, const std::shared_ptr<UiEvents>& ui,
                          const std::shared_ptr<JobWake>& job_wake) {
  // A restart's report comes from its own thread: it reaches the screen as a notice.
  if (run.mcp_restart && run.mcp_status)
    run.mcp_status->restart = [restart = std::move(run.mcp_restart),
                               weak = std::weak_ptr<UiEvents>(ui)](std::string_view argument) {
      return restart(argument, [weak](std::string report) {
        if (auto events = weak.lock()) (void)events->send(Notice{std::move(report)});
      });
    };
  if (job_wake) connect_job_wake(*job_wake, ui);
  attach_code_index(app, run.tool_context, [weak = std::weak_ptr<UiEvents>(ui)] {
    if (auto events = weak.lock()) (void)events->send(Tick{});
  });
}

// The turn queue and the queued attachments that the keys fill and the worker takes.
void share_turn_queues(App& app, core::AgentSession& session) {
  if (!session.services.queue) session.services.queue = std::make_shared<core::TurnQueue>();
  if (!session.services.queued_attachments)
    session.services.queued_attachments = std::make_shared<core::QueuedAttachments>();
  app.furniture.key_services.steering_box = session.services.queue;
  app.furniture.key_services.steering_attachments = session.services.queued_attachments;
}

// The status slot the worker and the askers write and the status thread
// reads; made here so that the askers can tell it the person is awaited.
// The engine's questions are put on the screen.
std::shared_ptr<core::StatusLineSlot> install_screen_askers(SessionStackRun& run,
                                                            const std::shared_ptr<UiEvents>& ui) {
  core::AgentSession& session = *run.session;
  const auto status_slot = std::make_shared<core::StatusLineSlot>();
  status_slot->model = session.choice.model;
  status_slot->account = session.choice.account;
  run.worker.pane = status_slot;
  if (session.services.permit)
    core::permit::install_asker_in_slot(
        *session.services.permit, std::make_unique<PaneWaitingPermissionAsker>(
                                      std::make_unique<InterfacePermissionAsker>(ui), status_slot));
  core::install_question_asker(session,
                               std::make_shared<PaneWaitingQuestionAsker>(
                                   std::make_shared<InterfaceQuestionAsker>(ui), status_slot));
  return status_slot;
}

// What the screen shows before the first frame: the sign-in offer, the banner, a restart's
// draft and notice, the start-up notice.
void show_session_start(App& app, SessionStackRun& run) {
  if (run.sign_in_account) {
    app.turn.signin_account = std::move(run.sign_in_account);
    app.turn.signin_at_start = true;
  }
  // An inline run after an inline one: the scrollback shows the banner and
  // the conversation already, so a continued log comes back as its tail
  // only; on a screen of its own it comes back whole.
  const bool fresh_screen = !(run.handoff && run.handoff->inline_mode && !run.full_screen);
  if (fresh_screen) {
    write_banner(app, run);
    // A conversation continued with history shows it instead (the worker sends it).
    if (run.session->conversation.history.empty()) push_welcome_banner(app);
  }
  run.worker.show_whole_history = fresh_screen;
  // The worker shows the conversation it brings back first thing; what a
  // carried job or the list says waits for it.
  if (run.worker.continued && !run.session->conversation.history.empty()) await_conversation(app);
  if (run.handoff) restore_handoff(app, *run.handoff);
  if (run.startup_notice)
    push_notice(app, core::translate_message(*run.startup_notice), StyleSlot::warn);
}

// The schedule timer's thread ("vexmoor-alarm") and the waker the model's
// schedule tools call both bring the scheduler tick; the first tick arms
// the reminders a resumed session kept.
void start_schedule_alarm(App& app, const std::shared_ptr<UiEvents>& ui,
                          std::optional<ScheduleAlarm>& schedule_alarm) {
  if (!app.schedules.handle) return;
  schedule_alarm.emplace(ui);
  app.schedules.view.alarm = schedule_alarm->alarm();
  {
    std::lock_guard lock(app.schedules.handle->waker_mu);
    app.schedules.handle->waker = [weak = std::weak_ptr<UiEvents>(ui)] {
      if (auto events = weak.lock()) (void)events->send(ScheduleTick{});
    };
  }
  (void)ui->send(ScheduleTick{});
}

// The worker's state: the session, its model and recorder, and the run's context with the
// interface's channel and the host's cancel flag.
core::WorkerState worker_state(SessionStackRun& run, const std::shared_ptr<UiEvents>& ui,
                               const platform::CancelFlag& cancel) {
  core::AgentSession& session = *run.session;
  core::WorkerState worker;
  worker.session = &session;
  worker.model = run.model;
  worker.recorder = run.recorder;
  worker.ctx = std::move(run.worker);
  worker.ctx.ui = std::make_shared<InterfaceLink>(ui, platform::system_clock());
  worker.ctx.cancel = cancel;
  if (!worker.ctx.pane) {
    worker.ctx.pane = std::make_shared<core::PaneStatus>();
    worker.ctx.pane->model = session.choice.model;
    worker.ctx.pane->account = session.choice.account;
  }
  return worker;
}

// The peer host's link and inbox, then the session's tools as the peer host left them.
void connect_peer_host(App& app, const SessionStackRun& run, const PeerHost* peer_host,
                       core::WorkerState& worker) {
  if (peer_host) {
    app.services.peers = peer_host->link();
    if (run.settings) app.services.peer_turns_limit = run.settings->peer_turns;
    worker.ctx.inbox = app.services.peers->inbox;
  }
  // Listed once the peer host added its tools.
  for (auto& [name, description] : core::tool_name_list(*run.session))
    app.session.tools.push_back({std::move(name), std::move(description)});
}

struct WorkerRun {
  std::future<core::WorkerOutcome> outcome;
  platform::Thread thread;
};

// A worker that ends on its own (it failed) ends the session: the loop
// hears the input end, and the exit has no session and mode 3.
WorkerRun start_worker(core::WorkerState worker, std::shared_ptr<UiEvents> ui,
                       std::shared_ptr<core::WorkerCommands> commands) {
  std::packaged_task<core::WorkerOutcome()> task([w = std::move(worker), ui, commands]() mutable {
    core::WorkerOutcome result;
    try {
      result = core::session_worker(std::move(w));
    } catch (...) {
      result = core::WorkerOutcome{};
    }
    commands->close();
    (void)ui->send(InputBytes{});
    return result;
  });
  std::future<core::WorkerOutcome> outcome = task.get_future();
  auto started =
      platform::Thread::start("vexmoor-worker", platform::kSessionThreadStack, std::move(task));
  VX_ASSERT(started.has_value(), "failed to spawn thread");
  return WorkerRun{std::move(outcome), std::move(*started)};
}

// The multiplexer's pane hears of the session while the worker keeps the
// pane status current; the same thread keeps the session's peer record
// following its status.
void start_pane_reporter(std::optional<core::PaneReporter>& pane_reporter,
                         const std::shared_ptr<core::StatusLineSlot>& status_slot,
                         const SessionStackRun& run, const PeerHost* peer_host) {
  core::update_pane_status(*status_slot, [&](core::StatusLineSlot& p) {
    p.session_id = run.recorder ? core::session::session_id_of(*run.recorder) : std::string();
    p.start_source = run.recorder && run.recorder->log ? 2 : 0;
    return true;
  });
  pane_reporter.emplace(core::pane_client_from_env(core::process_env()), status_slot,
                        peer_host ? peer_host->reregister_handle() : core::PeerReregister());
}

// The loop's reach beyond the App: the terminal, the input reader and the service jobs.
void equip_loop(SessionLoop& loop, SessionStackRun& run, TerminalGuard& guard,
                ReaderControl& reader, const std::shared_ptr<UiEvents>& ui,
                const std::shared_ptr<core::UiChannel>& ui_link) {
  App& app = loop.app;
  loop.size_signals = true;
  loop.resume_picker = run.resume_picker;
  loop.terminal = &guard;
  loop.reader = &reader;
  loop.services = std::make_shared<ServiceJobTable>();
  loop.services->services = std::move(run.services);
  loop.services->ui = ui;
  app.accounts.window.lists.services =
      std::make_shared<const core::TuiServices>(loop.services->services);
  // From here the Codex homes' notices go to the screen, not to standard error.
  if (loop.services->services.watch_codex_home) loop.services->services.watch_codex_home(ui_link);
}

// A restart's message (the words of /wt) is sent once the start-up lets
// the session go on, in the directory it moved into.
std::optional<StartupRequest> handed_request(App& app, const SessionStackRun& run) {
  std::optional<StartupRequest> handed;
  if (run.handoff) {
    handed = StartupRequest{run.handoff->first, run.handoff->into.value_or("")};
    // A conversation that comes back comes first on the screen: the message
    // waits for it.
    if (run.worker.continued && !run.session->conversation.history.empty() &&
        !handed->first.empty())
      app.furniture.handed_message = std::exchange(handed->first, std::string());
  }
  return handed;
}

// The restart the person asked for, taken before anything else changes the input line.
std::optional<RestartRequest> restart_request(const App& app, const SessionStackRun& run) {
  std::optional<RestartRequest> restart;
  if (app.furniture.restart_asked) {
    restart.emplace();
    restart->draft = input_text_expanded(app);
    restart->cursor =
        restart->draft.size() == app.line.input.size() ? app.line.cursor : restart->draft.size();
    restart->model = run.model_choice;
    // A build another process installed since the start is what a restart
    // runs, as long as its bytes are the ones seen then.
    if (const auto& release = app.services.state.release;
        release && !(app.git && app.git->pending_move)) {
      restart->target = release->binary.string();
      restart->target_sha256 = release->sha256;
    }
    // /wt's move: the session goes on in the worktree and sends the prompt
    // there, the input line kept as it stands; /new's moves start a new
    // conversation there.
    if (app.git && app.git->pending_move) {
      restart->into = app.git->pending_move->path;
      restart->said = app.git->pending_move->note;
      restart->fresh = app.git->pending_move->fresh;
      if (!restart->fresh) restart->first = app.git->pending_move->request;
    }
  }
  return restart;
}

// What the session leaves for the caller once its loop ended well.
void fill_exit(InteractiveExit& exit, const core::AgentSession& session, core::WorkerOutcome& ended,
               std::optional<RestartRequest> restart) {
  if (session.services.permit)
    exit.grants = core::permit::list_session_grants(*session.services.permit);
  exit.session_id = std::move(ended.session_id);
  exit.log_path = std::move(ended.log_path);
  exit.note = std::move(ended.note);
  exit.mode = ended.mode;
  if (restart) {
    restart->effort = session.choice.effort;
    restart->mode = ended.mode;
    // What the next message of this conversation was to carry; a new
    // conversation starts without it.
    if (!restart->fresh)
      for (const std::string& note : session.conversation.pending_notes)
        if (note.starts_with(core::kShellNotePrefix)) restart->notes.push_back(note);
    // The model hears of them with its next message, in this conversation or
    // the restarted one.
    if (!restart->fresh && session.services.memory && session.services.memory->hub) {
      core::memory::MemoryHub& hub = *session.services.memory->hub;
      std::lock_guard lock(hub.edit_log_mutex);
      restart->edits.swap(hub.edit_log);
    }
    exit.restart = std::move(restart);
  }
}

}  // namespace

void block_session_signals() {
  const sigset_t set = session_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::expected<InteractiveExit, std::string> run_session_stack(SessionStackRun run) {
  // The configuration files as they are before the first frame: the watcher starts after
  // it, and a write before it looks is still a change.
  const std::optional<std::filesystem::path> config_dir = platform::config_dir(core::process_env());
  std::vector<std::optional<FileStamp>> config_stamps = config_file_stamps(config_dir);
  // The screen is standard output and the keys come from standard input (a tmux pane is both).
  auto entered = terminal_enter_on(STDOUT_FILENO, run.full_screen);
  if (!entered) return std::unexpected(entered.error().message);
  TerminalGuard guard = std::move(*entered);
  core::AgentSession& session = *run.session;

  const AppOptions options = app_options(run, window_size(guard.fd()), config_dir);
  App app = new_app(options, core::process_env());
  std::shared_ptr<JobWake> job_wake = connect_app_to_run(app, run, options);

  auto ui = std::make_shared<UiEvents>(kInterfaceQueueBound);
  route_news_to_screen(app, run, ui, job_wake);
  // Started after the first frame.
  std::optional<ScheduleAlarm> schedule_alarm;
  auto commands = std::make_shared<core::WorkerCommands>();
  share_turn_queues(app, session);
  platform::CancelFlag cancel = run.worker.cancel;
  if (!session.services.cancel) session.services.cancel = cancel;
  const std::shared_ptr<core::StatusLineSlot> status_slot = install_screen_askers(run, ui);

  // The host's own sender and the background-request launcher's link: the
  // worker's channel closes when both are gone.
  std::optional<platform::Sender<core::WorkerCommand>> host_sender(std::in_place, commands);
  auto launcher_link = std::make_shared<core::WorkerLink>(commands);
  // `/ship`'s drafts ask a model of their own; none in a replayed run.
  if (run.side_backend) app.ship.start_draft = ship_draft_starter(ui, run.side_backend);
  // The suggester's thread is made on its first request, for its model.
  if (run.side_backend) app.line.suggest.factory = suggester_factory(ui, run.side_backend);
  const std::shared_ptr<SideThreadHost> side = connect_side_questions(
      app, session, ui, launcher_link, run.tool_context, std::move(run.side_backend));
  connect_memory(app, session, ui);
  const std::unique_ptr<CrewLink> crew_link = connect_crew(app, run.crew, ui);
  connect_workflow_news(app.workflows.runs.control, ui);
  std::optional<WorkflowOffer> workflow_offer;
  show_session_start(app, run);
  // The first frame shows what is known now; the threads, the peers'
  // registration and the watchers start after it, and what they find comes
  // as events the loop draws. A write error here shows again at the
  // start-up's own first draw, which reports it.
  (void)draw_frame(app, guard.fd(), std::chrono::steady_clock::now());
  // The code index loads or builds on its thread ("vexmoor-index"); what it
  // finds reaches the screen through the listener attached above.
  if (app.services.code_index) app.services.code_index->start_index_build();
  // The books: requests answer on the channel; the warm-up ("vexmoor-books") starts now.
  connect_books(app, run.books, std::move(run.books_refresh), ui);
  start_schedule_alarm(app, ui, schedule_alarm);
  if (run.workflow_offer) workflow_offer.emplace(app.workflows.runs.control, ui);
  SignalWatch signals(ui, guard.fd());
  std::optional<ReleaseWatch> release_watch;
  if (run.install_paths) release_watch = ReleaseWatch{*run.install_paths, run.running_stamp};
  StartupWatch watch(ui, options.config_dir,
                     run.tool_context ? run.tool_context->code_index : nullptr, kIndexCheckEvery,
                     std::move(release_watch), std::move(config_stamps));
  auto git_requests = std::make_shared<core::git::GitPanelRequests>();
  std::error_code cwd_error;
  GitWatch git_watch(
      ui, git_requests,
      options.project_dir ? *options.project_dir : std::filesystem::current_path(cwd_error),
      run.settings);
  if (git_watch.running()) {
    app.git = std::make_shared<GitLink>();
    app.git->requests = git_requests;
    app.git->github = git_watch.github();
  }
  auto reader = start_input_reader(
      [ui](std::string bytes) { return ui->send(InputBytes{std::move(bytes)}); }, STDIN_FILENO);
  if (!reader) return std::unexpected(reader.error());

  core::WorkerState worker = worker_state(run, ui, cancel);
  // Kept: the worker state moves to its thread before the services are handed the link.
  const std::shared_ptr<core::UiChannel> ui_link = worker.ctx.ui;
  std::unique_ptr<PeerHost> peer_host =
      start_peer_host(session, run.settings, run.recorder, ui, status_slot, run.build_label);
  connect_peer_host(app, run, peer_host.get(), worker);
  worker.commands = commands;
  WorkerRun worker_run = start_worker(std::move(worker), ui, commands);

  std::optional<core::PaneReporter> pane_reporter;
  start_pane_reporter(pane_reporter, status_slot, run, peer_host.get());
  SessionLoop loop{app, ui, commands, cancel, session.services.queue, guard.fd()};
  equip_loop(loop, run, guard, reader->control, ui, ui_link);
  platform::UniqueFd occupancy_lock;  // the session's place in its checkout's registry
  auto startup = run_startup_and_loop(loop, occupancy_lock, handed_request(app, run));
  std::expected<void, std::string> looped;
  if (!startup) looped = std::unexpected(startup.error());

  // A session a signal ended does not start again: the process is asked to go.
  const int quit_signal = signals.received();
  std::optional<RestartRequest> restart =
      quit_signal != 0 ? std::nullopt : restart_request(app, run);
  // The transcript goes to the terminal's own scrollback, right above the
  // shell's next prompt.
  (void)flush_transcript_to_scrollback(app, guard, true);
  // The worker stops: a running turn is cancelled, its events have nowhere
  // to go, and no command waiting behind it starts.
  disconnect_memory(app);
  ui->close();
  stop_side_questions(app, *side);
  core::close_worker_link(*launcher_link);
  cancel.set();
  host_sender.reset();
  // Closed outright as well: a sender held where this host does not see it
  // must not keep the worker waiting.
  commands->close();
  worker_run.thread.join();
  if (loop.services->services.watch_codex_home) loop.services->services.watch_codex_home(nullptr);
  core::WorkerOutcome ended = worker_run.outcome.get();
  pane_reporter.reset();
  peer_host.reset();  // the record goes; the mailbox stays for letters to come
  InteractiveExit exit;
  if (looped && restart && run.jobs)
    exit.jobs = collect_handoff_jobs(*run.jobs);
  else if (run.jobs)
    tools::stop_all_jobs(*run.jobs);
  (void)stop_input_reader(*reader);
  terminal_leave(guard);
  if (!looped) return std::unexpected(looped.error());
  fill_exit(exit, session, ended, std::move(restart));
  exit.signal = quit_signal;
  return exit;
}

}  // namespace vx::tui
