// The tmux fixture of the interactive end-to-end tests.
#include "support/tmux_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ultra_marker.h"

namespace vx::test {

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool have_tmux() {
  return run_command("command -v tmux >/dev/null 2>&1").status == 0;
}

TmuxRun::TmuxRun(const std::string& url, const std::string& args, const std::string& env,
                 const TmuxOptions& options)
    : marker_asked_(options.marker_asked) {
  run_command("git -C " + shell_quoted(project_.path().string()) + " init -q");
  if (!options.settings.empty()) {
    std::filesystem::create_directories(home_.config_dir());
    write_file(home_.config_dir() / "settings.toml", options.settings);
  }
  for (const auto& [name, content] : options.config_files) {
    std::filesystem::create_directories(home_.config_dir());
    write_file(home_.config_dir() / name, content);
  }
  socket_ = (home_.root() / "tmux.sock").string();
  const auto dir = options.directory.empty() ? project_.path() : options.directory;
  const std::string url_arg = url.empty() ? std::string() : " --url " + shell_quoted(url);
  // The shell waits (without echo) for the go-ahead, so that the log is
  // piped before the program writes its first byte.
  const std::string script =
      "stty -g > " + shell_quoted((home_.root() / "stty.before").string()) +
      "; stty -echo; read go; stty echo; " + (options.job_control ? "set -m; " : "") + "cd " +
      shell_quoted(dir.string()) + " && " +
      (options.prelude.empty() ? std::string() : options.prelude + "; ") + "env " +
      (options.anthropic_key ? "" : "-u ANTHROPIC_API_KEY ") + env +
      (options.anthropic_key ? " ANTHROPIC_API_KEY=sk-test " : " ") + shell_quoted(program_path()) +
      " " + options.model_args + url_arg + " " + args + " 2>" +
      shell_quoted((home_.root() / "stderr").string()) + "; echo $? > " +
      shell_quoted((home_.root() / "status").string()) + "; stty -g > " +
      shell_quoted((home_.root() / "stty.after").string()) + "; sleep 600";
  tmux("-f /dev/null new-session -d -x " + std::to_string(options.columns) + " -y " +
       std::to_string(options.rows) + " " + shell_quoted("sh -c " + shell_quoted(script)));
  tmux("set-option -g remain-on-exit on");
  tmux("pipe-pane -o " + shell_quoted("cat >> " + shell_quoted(log_path().string())));
  send_keys("Enter");
}

TmuxRun::~TmuxRun() {
  tmux("kill-server");
  if (!marker_asked_) {
    EXPECT_EQ(log().find(kUltraMarkerAsked), std::string::npos)
        << "the session asked the model for its ULTRA: line: a scripted final answer lacks it";
  }
}

CommandResult TmuxRun::tmux(const std::string& args) const {
  return run_command("tmux -S " + shell_quoted(socket_) + " " + args + " 2>&1");
}

void TmuxRun::send_keys(const std::string& keys) const {
  tmux("send-keys -t 0 " + keys);
}

std::string TmuxRun::format(const std::string& f) const {
  auto r = tmux("display-message -p -t 0 " + shell_quoted(f));
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string TmuxRun::screen(bool escapes) const {
  return tmux(std::string("capture-pane -p -t 0") + (escapes ? " -e" : "")).out;
}

std::string TmuxRun::session_logs() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.data_dir(), ec))
    if (e.path().extension() == ".jsonl") all += read_file(e.path());
  return all;
}

std::string TmuxRun::program_pid() const {
  // The pane's session holds the shell, and for moments the program's own
  // children (git for the status, subagents): the program is the first
  // vexmoor of the session (by its command: its main thread names itself),
  // its children come after it.
  auto r = run_command("ps -o pid=,args= --sort=start_time -s " + format("#{pane_pid}") +
                       " | awk '$2 ~ /(^|\\/)vexmoor$/ {print $1; exit}'");
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string TmuxRun::modes() const {
  return format("#{alternate_on}#{mouse_button_flag}#{mouse_sgr_flag}");
}

bool TmuxRun::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_for([&] { return screen().find(text) != std::string::npos; }, timeout);
}

SleepJob find_sleep(const std::string& parent) {
  auto r = run_command("ps -o pid=,pgid=,ppid=,args= -e | awk '$3 == " + parent +
                       " && $4 == \"sleep\" && $5 == \"300\" {print $1, $2}'");
  SleepJob job;
  std::istringstream in(r.out);
  in >> job.pid >> job.group;
  return job;
}

bool process_gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

std::string home_env_words(const TempHome& home) {
  const std::filesystem::path root = home.root();
  return "HOME=" + shell_quoted(home.home().string()) +
         " XDG_CONFIG_HOME=" + shell_quoted((root / "config").string()) +
         " XDG_DATA_HOME=" + shell_quoted((root / "data").string()) +
         " XDG_STATE_HOME=" + shell_quoted((root / "state").string()) +
         " XDG_CACHE_HOME=" + shell_quoted((root / "cache").string()) +
         " XDG_RUNTIME_DIR=" + shell_quoted(home.runtime_dir().string());
}

void type_line(const TmuxRun& t, const std::string& line) {
  t.send_keys("-l " + shell_quoted(line));
  t.send_keys("Enter");
}

void paste_text(const TmuxRun& t, const std::string& text) {
  const auto file = t.home().root() / "paste.txt";
  write_file(file, text);
  t.tmux("load-buffer -b vx " + shell_quoted(file.string()));
  t.tmux("paste-buffer -p -r -d -b vx -t 0");
}

StraceRun::StraceRun(const TmuxRun& t, const std::string& pid, const std::string& options)
    : t_(t),
      pid_(pid),
      trace_(t.home().root() / "trace"),
      tracer_pid_(t.home().root() / "strace.pid") {
  run_command("strace -f -qq " + options + " -e signal=none -p " + pid + " -o " +
              shell_quoted(trace_.string()) + " >/dev/null 2>&1 & echo $! > " +
              shell_quoted(tracer_pid_.string()));
  attached_ = t.wait_for([&] { return traced(); }, std::chrono::seconds(5));
}

bool StraceRun::traced() const {
  std::ifstream status("/proc/" + pid_ + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("TracerPid:"))
      return line.find_first_not_of("0 \t", 10) != std::string::npos;
  return false;
}

bool StraceRun::stop() {
  std::string tracer = read_file(tracer_pid_);
  while (!tracer.empty() && (tracer.back() == '\n' || tracer.back() == ' ')) tracer.pop_back();
  run_command("kill -INT " + tracer);
  return t_.wait_for([&] { return !traced(); }, std::chrono::seconds(5));
}

bool gone(const TmuxRun& t, const std::string& text) {
  return t.wait_for([&] { return t.screen().find(text) == std::string::npos; });
}

void press_escape(const TmuxRun& t) {
  t.send_keys("Escape");
  // A key within the program's wait after an Esc is read with it, as Alt and
  // that key; 300 ms is its longest wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
}

void quit(const TmuxRun& t) {
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
}

bool shows_running_job(const std::string& screen, std::string_view job, std::string_view command) {
  const size_t row = screen.find(std::string(job) + " \u00b7 ");
  if (row == std::string::npos) return false;
  const std::string line = screen.substr(row, screen.find('\n', row) - row);
  return line.find(command) != std::string::npos && line.find("exit") == std::string::npos &&
         line.find("stopped") == std::string::npos && line.find("ended") == std::string::npos;
}

}  // namespace vx::test
