// The interactive session end to end: the real program in tmux, on a
// 140×40 window, against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home. Each test is one part of the script and
// starts its own tmux server, so the parts run apart and in parallel.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/interactive.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

std::string quoted(const std::string& s) {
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
  return test::run_command("command -v tmux >/dev/null 2>&1").status == 0;
}

// One tmux server of its own running the program in its only pane. The pane's
// shell records `stty -g` before and after the program, and the program's
// exit status; everything the program writes is logged with pipe-pane from
// its first byte on.
class TmuxRun {
 public:
  TmuxRun(const std::string& url, const std::string& args, const std::string& env = {}) {
    test::run_command("git -C " + quoted(project_.path().string()) + " init -q");
    socket_ = (home_.root() / "tmux.sock").string();
    const auto dir = project_.path();
    // The shell waits (without echo) for the go-ahead, so that the log is
    // piped before the program writes its first byte.
    const std::string script =
        "stty -g > " + quoted((home_.root() / "stty.before").string()) +
        "; stty -echo; read go; stty echo; cd " + quoted(dir.string()) + " && env " + env +
        " ANTHROPIC_API_KEY=sk-test " + quoted(test::program_path()) +
        " --model claude-x@anthropic --url " + quoted(url) + " " + args + " 2>" +
        quoted((home_.root() / "stderr").string()) + "; echo $? > " +
        quoted((home_.root() / "status").string()) + "; stty -g > " +
        quoted((home_.root() / "stty.after").string()) + "; sleep 600";
    tmux("-f /dev/null new-session -d -x 140 -y 40 " + quoted("sh -c " + quoted(script)));
    tmux("set-option -g remain-on-exit on");
    tmux("pipe-pane -o " + quoted("cat >> " + quoted(log_path().string())));
    send_keys("Enter");
  }
  ~TmuxRun() { tmux("kill-server"); }

  test::CommandResult tmux(const std::string& args) const {
    return test::run_command("tmux -S " + quoted(socket_) + " " + args + " 2>&1");
  }
  void send_keys(const std::string& keys) const { tmux("send-keys -t 0 " + keys); }
  std::string format(const std::string& f) const {
    auto r = tmux("display-message -p -t 0 " + quoted(f));
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  std::string screen(bool escapes = false) const {
    return tmux(std::string("capture-pane -p -t 0") + (escapes ? " -e" : "")).out;
  }
  std::filesystem::path log_path() const { return home_.root() / "pane.log"; }
  std::string log() const { return test::read_file(log_path()); }
  std::string file(const std::string& name) const { return test::read_file(home_.root() / name); }
  // The program's process: the pane's shell and the program are the only
  // processes of the pane's session. Empty when it is not running.
  std::string program_pid() const {
    auto r = test::run_command("ps -o pid=,comm= -s " + format("#{pane_pid}") +
                               " | awk '$2 != \"sh\" && $2 != \"sleep\" {print $1}'");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // Waits for the condition, checking every 20 ms; false after the timeout.
  template <typename F>
  bool wait_for(F done, std::chrono::milliseconds timeout = 5s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  bool ended() const { return !file("status").empty(); }

 private:
  test::TempHome home_;
  test::TempDir project_;
  std::string socket_;
};

std::string modes(const TmuxRun& t) {
  return t.format("#{alternate_on}#{mouse_button_flag}#{mouse_sgr_flag}");
}

// The enter sequences are the first bytes the terminal gets: reports and
// the keyboard protocol (37 bytes), then the alternate screen and the mouse
// (24 bytes).
TEST(InteractiveScript, TheSessionTakesTheTerminalFirst) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << modes(t) << t.screen();
  const std::string log = t.log();
  ASSERT_GE(log.size(), 61u) << log;
  EXPECT_EQ(log.substr(0, 37), "\x1b[?2004h\x1b[?1004h\x1b[?2048h\x1b[>1u\x1b]11;?\x1b\\");
  EXPECT_EQ(log.substr(37, 24), "\x1b[?1049h\x1b[?1002h\x1b[?1006h");
}

// A crash gives the terminal back as it was found.
TEST(InteractiveScript, AFatalSignalGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const std::string program = t.program_pid();
  ASSERT_FALSE(program.empty()) << "the program's process was not found";
  test::run_command("kill -SEGV " + program);
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
  EXPECT_NE(t.file("status"), "0\n");
}

// The terminal going away (its window closed: a hangup) ends the session as
// a quit does: status 0, the terminal's modes given back.
TEST(InteractiveScript, AClosedTerminalIsAQuit) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const std::string program = t.program_pid();
  ASSERT_FALSE(program.empty()) << "the program's process was not found";
  test::run_command("kill -HUP " + program);
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
}

// Without a terminal on standard output there is no interactive mode: the
// sentence says what to use instead, and the status is 2.
TEST(InteractiveScript, WithoutATerminalTheModeIsRefused) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  const auto r = test::run_command(
      "cd " + quoted(project.path().string()) + " && ANTHROPIC_API_KEY=sk-test " +
      quoted(test::program_path()) + " --model claude-x@anthropic --url " +
      quoted(server.url("/v1/messages")) + " > f 2> err; echo $?");
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(test::read_file(project.path() / "err"),
            "vexmoor: the interactive mode is unavailable (stdout is not a terminal); use "
            "`vexmoor -p \"prompt\"`\n");
  EXPECT_EQ(test::read_file(project.path() / "f"), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST(InteractiveFarewell, TheNoteAndTheResumeHint) {
  EXPECT_EQ(interactive_farewell_text(std::nullopt, std::nullopt), "");
  EXPECT_EQ(interactive_farewell_text(std::nullopt, "20261214-abc"),
            "Resume this session with:\nvexmoor --resume 20261214-abc\n");
  EXPECT_EQ(interactive_farewell_text("the session's last lines may not have reached the disk: x",
                                      "a\x1b[2Jb"),
            "vexmoor: the session's last lines may not have reached the disk: x\n"
            "Resume this session with:\nvexmoor --resume a^[[2Jb\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
