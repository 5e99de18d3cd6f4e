#include "tui/host.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>

#include <future>
#include <thread>
#include <utility>

#include "core/env.h"
#include "core/permission_mode.h"
#include "core/permit/state.h"
#include "core/worker/session_worker.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tui/reader.h"
#include "tui/app/status.h"
#include "tui/session_loop.h"
#include "tui/terminal.h"
#include "tui/turn_sink.h"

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
  const Theme& t = app.theme;
  const std::string bar = t.style(StyleSlot::prompt) + "\u258c" + t.reset + " ";
  const std::string bold = t.colours() ? "\x1b[1m" : "";
  std::string first = bar + bold + t.style(StyleSlot::heading) + "vexmoor" + t.reset + " " +
                      t.style(StyleSlot::dim);
  first += platform::terminal_safe_text(run.version_line).view();
  first += " \u00b7 a coding agent for the terminal" + t.reset;
  std::string second = bar;
  second += platform::terminal_safe_text(model_label(*run.session)).view();
  if (run.session->services.permit && run.session->services.permit->mode)
    second += fmt::format(" \u00b7 permissions {}",
                          core::permission_mode_word(run.session->services.permit->mode->effective()));
  if (run.project_root)
    second += " \u00b7 " +
              std::string(platform::terminal_safe_text(home_relative(*run.project_root)).view());
  const std::string third =
      bar + t.style(StyleSlot::dim) +
      "Ctrl+P commands \u00b7 F3 models \u00b7 Shift+Tab permissions \u00b7 Esc interrupt \u00b7 "
      "F1 keys" +
      t.reset;
  app.pending_rows.push_back(std::move(first));
  app.pending_rows.push_back(std::move(second));
  app.pending_rows.push_back(third);
  app.pending_rows.emplace_back();
}

sigset_t session_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Waits for the session's signals and turns each into the end of the
// terminal's input, which the App takes as a quit.
class SignalWatch {
 public:
  explicit SignalWatch(std::shared_ptr<UiEvents> ui)
      : thread_([this, ui = std::move(ui)] {
          const sigset_t set = session_signals();
          for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0) return;
            if (stopping_.load()) return;
            (void)ui->send(InputBytes{});
          }
        }) {}
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() {
    stopping_.store(true);
    ::pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

void block_session_signals() {
  const sigset_t set = session_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::expected<InteractiveExit, std::string> run_session_stack(SessionStackRun run) {
  auto entered = terminal_enter_on(run.terminal_fd, run.full_screen);
  if (!entered) return std::unexpected(entered.error().message);
  TerminalGuard guard = std::move(*entered);
  const WindowSize size = window_size(guard.fd());
  core::AgentSession& session = *run.session;

  AppOptions options;
  options.columns = size.columns;
  options.rows = size.rows;
  options.full_screen = run.full_screen;
  options.config_dir = platform::config_dir(core::process_env());
  if (run.settings) options.theme_setting = run.settings->theme;
  if (run.project_root) options.project_dir = std::filesystem::path(*run.project_root);
  options.account = session.choice.account;
  App app = new_app(options, core::process_env());
  connect_status_sources(app, session, run.settings);

  auto ui = std::make_shared<UiEvents>();
  auto commands = std::make_shared<core::WorkerCommands>();
  if (!session.services.queue) session.services.queue = std::make_shared<core::TurnQueue>();
  platform::CancelFlag cancel = run.worker.cancel;
  if (!session.services.cancel) session.services.cancel = cancel;
  // The engine's questions are put on the screen.
  if (session.services.permit)
    core::permit::install_asker_in_slot(*session.services.permit,
                                        std::make_unique<InterfacePermissionAsker>(ui));
  session.services.question_asker = std::make_shared<InterfaceQuestionAsker>(ui);

  SignalWatch signals(ui);
  auto reader = start_input_reader(
      [ui](std::string bytes) { return ui->send(InputBytes{std::move(bytes)}); }, run.input_fd);
  if (!reader) return std::unexpected(reader.error());

  core::WorkerState worker;
  worker.session = &session;
  worker.model = run.model;
  worker.recorder = run.recorder;
  worker.ctx = std::move(run.worker);
  worker.ctx.ui = std::make_shared<InterfaceLink>(ui, platform::system_clock());
  worker.ctx.cancel = cancel;
  worker.commands = commands;
  std::packaged_task<core::WorkerOutcome()> task(
      [w = std::move(worker)]() mutable { return core::session_worker(std::move(w)); });
  std::future<core::WorkerOutcome> outcome = task.get_future();
  std::thread worker_thread(std::move(task));

  write_banner(app, run);
  SessionLoop loop{app, ui, commands, cancel, session.services.queue, guard.fd()};
  auto looped = run_session_loop(loop);

  // The transcript goes to the terminal's own scrollback, right above the
  // shell's next prompt.
  (void)flush_transcript_to_scrollback(app, guard, true);
  // The worker stops: a running turn is cancelled, its events have nowhere
  // to go, and no command waiting behind it starts.
  ui->close();
  cancel.set();
  commands->close();
  worker_thread.join();
  core::WorkerOutcome ended = outcome.get();
  (void)stop_input_reader(*reader);
  terminal_leave(guard);
  if (!looped) return std::unexpected(looped.error());
  InteractiveExit exit;
  exit.session_id = std::move(ended.session_id);
  exit.log_path = std::move(ended.log_path);
  exit.note = std::move(ended.note);
  exit.mode = ended.mode;
  return exit;
}

}  // namespace vx::tui
