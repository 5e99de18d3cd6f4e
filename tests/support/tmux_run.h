// The real program in a tmux server of its own, for end-to-end tests of the
// interactive session: a temporary home and git project, the pane's output
// logged from its first byte, and helpers to type, read the screen and wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_home.h"

namespace vx::test {

// The text in single quotes for sh.
std::string shell_quoted(const std::string& s);
bool have_tmux();

struct TmuxOptions {
  int columns = 140;
  int rows = 40;
  // The model and where it answers; replaced whole when a test speaks to
  // another provider (for example "--provider deepseek --replay r.replay").
  std::string model_args = "--model claude-x@anthropic";
  // When not empty: the text of settings.toml, written before the program
  // starts. Tests of the other parts of the screen keep the whole width: the
  // sidebar is off unless a test asks for it.
  std::string settings = "sidebar = \"off\"\n";
  // Shell words run in the pane just before the program (e.g. an stty).
  std::string prelude;
  // Where the program runs instead of the run's own new git project (another
  // run's checkout, or a directory outside git).
  std::filesystem::path directory;
  // The pane's shell runs the program as an interactive shell does: in a
  // process group of its own in the terminal's foreground (so that
  // #{pane_current_path} is the program's directory).
  bool job_control = false;
  // Files put in the configuration directory before the program starts
  // (name, content), such as settings.toml or auth.json.
  std::vector<std::pair<std::string, std::string>> config_files;
  // The session may ask the model for a missing `ULTRA:` line. Otherwise every
  // scripted final answer carries it, as a model's does, and the run fails
  // when the session had to ask.
  bool marker_asked = false;
  // The program gets ANTHROPIC_API_KEY=sk-test; false: no key of the fixture's
  // own (a start without any key).
  bool anthropic_key = true;
};

// One tmux server of its own running the program in its only pane. The pane's
// shell records `stty -g` before and after the program, and the program's
// exit status; everything the program writes is logged with pipe-pane from
// its first byte on.
class TmuxRun {
 public:
  // `url` empty: no --url is given. `env` is put before the program as
  // NAME=value words.
  TmuxRun(const std::string& url, const std::string& args, const std::string& env = {},
          const TmuxOptions& options = {});
  ~TmuxRun();
  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  CommandResult tmux(const std::string& args) const;
  void send_keys(const std::string& keys) const;
  std::string format(const std::string& f) const;
  std::string screen(bool escapes = false) const;
  std::filesystem::path log_path() const { return home_.root() / "pane.log"; }
  // The session logs the program wrote, joined.
  std::string session_logs() const;
  std::string log() const { return read_file(log_path()); }
  std::string file(const std::string& name) const { return read_file(home_.root() / name); }
  // The program's process: the pane's shell and the program are the only
  // processes of the pane's session. Empty when it is not running.
  std::string program_pid() const;
  // "#{alternate_on}#{mouse_button_flag}#{mouse_sgr_flag}": "111" while the
  // full-screen session holds the terminal.
  std::string modes() const;

  // Waits for the condition, checking every 20 ms; false after the timeout.
  // The timeout is generous: a sanitizer build starting on a loaded machine of
  // two cores takes seconds to its first frame.
  template <typename F>
  bool wait_for(F done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  // Waits until the screen holds the text.
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
  bool ended() const { return !file("status").empty(); }
  const std::filesystem::path& project() const { return project_.path(); }
  const TempHome& home() const { return home_; }

 private:
  TempHome home_;
  TempDir project_;
  std::string socket_;
  bool marker_asked_ = false;
};

// The pid and process group of a `sleep 300` whose parent is `parent`; both
// empty when there is none.
struct SleepJob {
  std::string pid;
  std::string group;
  friend bool operator==(const SleepJob&, const SleepJob&) = default;
};
SleepJob find_sleep(const std::string& parent);
// True when the jobs window on the screen lists `job` (as "job 1") running `command`: a
// running job's row gives its age where an ended one gives how it ended.
bool shows_running_job(const std::string& screen, std::string_view job, std::string_view command);
// True when the process is gone or a zombie.
bool process_gone(const std::string& pid);

// The shell words that point HOME and XDG_* into `home`, for a second run of
// the program in the same home (a run continued with -c).
std::string home_env_words(const TempHome& home);

// Types the line as it stands and presses Enter.
void type_line(const TmuxRun& t, const std::string& line);
// A bracketed paste of the text, as a terminal sends it, its bytes as they
// are: a line feed stays a line feed and a carriage return a carriage return.
void paste_text(const TmuxRun& t, const std::string& text);
// Waits until the text is no longer on the screen.
bool gone(const TmuxRun& t, const std::string& text);
// Ctrl+D, and the session ends.
// Esc alone: the next key sent is not taken for Alt with it.
void press_escape(const TmuxRun& t);
void quit(const TmuxRun& t);

// strace attached to the program: `options` are strace's own words (what to
// trace), its lines go to `trace` in the run's home. `attach` is false when
// ptrace is not permitted here; `stop` ends the trace and waits until the
// program is no longer traced, so the file is whole.
class StraceRun {
 public:
  StraceRun(const TmuxRun& t, const std::string& pid, const std::string& options);
  bool attached() const { return attached_; }
  bool stop();
  const std::filesystem::path& trace() const { return trace_; }

 private:
  bool traced() const;
  const TmuxRun& t_;
  std::string pid_;
  std::filesystem::path trace_;
  std::filesystem::path tracer_pid_;
  bool attached_ = false;
};

}  // namespace vx::test
