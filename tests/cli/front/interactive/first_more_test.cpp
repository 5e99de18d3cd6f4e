// The interactive session's first screen, more of it end to end: the real
// program in tmux against the scripted provider on 127.0.0.1. A quit that
// would lose schedules or jobs warns once each; what the program writes to
// the terminal, watched with strace: one write a frame and nothing while
// idle; a 1×1 window, a paste of megabytes and escapes from the model.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;

// Ctrl+D warns of the armed schedule, then of the running job, each once;
// the third quits and the job is stopped.
TEST(InteractiveFirstMore, AQuitWarnsOnceOfSchedulesThenOfJobs) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"when":"every weekday 9:00","prompt":"check the build"})", "remind", "toolu_1"},
       {R"({"command":"sleep 300"})", "job_start", "toolu_2"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Both set."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l 'set them'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Both set.")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(
      t.wait_for_text("\u21bb 1 armed schedule will not run once the session ends: quit "
                      "again to quit"))
      << t.screen();
  EXPECT_FALSE(t.ended());
  t.send_keys("C-d");
  ASSERT_TRUE(
      t.wait_for_text("1 background job is running: quit again to stop it (/jobs shows it)"))
      << t.screen();
  EXPECT_FALSE(t.ended());
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

// The pane's terminal as the program holds it: the descriptors that name it.
std::set<std::string> terminal_fds(const std::string& pid, const std::string& tty) {
  std::set<std::string> fds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(e.path(), lec).string() == tty)
      fds.insert(e.path().filename().string());
  }
  return fds;
}

// The write calls strace saw on those descriptors, with their times (epoch
// seconds).
std::vector<double> terminal_writes(const std::string& trace, const std::set<std::string>& fds) {
  std::vector<double> times;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid, when, call;
    words >> pid >> when;
    std::getline(words, call);
    const std::size_t open = call.find('(');
    if (open == std::string::npos) continue;
    const std::string name =
        call.substr(call.find_first_not_of(' '), open - call.find_first_not_of(' '));
    if (name != "write" && name != "writev" && name != "pwrite64") continue;
    const std::string fd = call.substr(open + 1, call.find(',', open) - open - 1);
    if (fds.contains(fd)) times.push_back(std::stod(when));
  }
  return times;
}

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Idle, the session writes nothing to the terminal; each key typed alone is
// one frame, written in one call.
TEST(InteractiveFirstMore, OneWriteAFrameAndNothingWhileIdle) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v strace >/dev/null 2>&1").status != 0)
    GTEST_SKIP() << "strace is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  const std::string pid = t.program_pid();
  ASSERT_FALSE(pid.empty());
  const std::set<std::string> fds = terminal_fds(pid, t.format("#{pane_tty}"));
  ASSERT_FALSE(fds.empty()) << "no descriptor of the program names the pane's terminal";
  test::StraceRun strace(t, pid, "-ttt -e trace=write,writev,pwrite64");
  if (!strace.attached()) {
    const std::string err =
        test::run_command("strace -p " + pid +
                          " -e trace=none -o /dev/null 2>&1 & sleep 0.3; kill $! 2>/dev/null")
            .out;
    GTEST_SKIP() << "strace cannot attach to the program (ptrace not permitted?): " << err;
  }
  // The frame that was due when strace attached has gone out.
  std::this_thread::sleep_for(300ms);
  const double idle_from = wall_now();
  std::this_thread::sleep_for(1500ms);
  const double keys_from = wall_now();
  for (const char* k : {"a", "b", "c", "d"}) {
    t.send_keys(std::string("-l ") + k);
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(t.wait_for_text("\u203a abcd")) << t.screen();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(strace.stop());
  const std::vector<double> writes = terminal_writes(test::read_file(strace.trace()), fds);
  std::size_t idle = 0, typing = 0;
  for (double w : writes) {
    if (w >= idle_from && w < keys_from) ++idle;
    if (w >= keys_from) ++typing;
  }
  EXPECT_EQ(idle, 0u) << test::read_file(strace.trace());
  EXPECT_EQ(typing, 4u) << test::read_file(strace.trace());
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A 1×1 window, a paste of 5 MB and an answer full of escapes and bidi
// marks: the session lives through them, the paste is one marker, and the
// answer's escapes are shown, not obeyed.
TEST(InteractiveFirstMore, BadInputLeavesTheSessionWorking) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply(
      {{test::ultra_done("Look \x1b[2J\x1b[31mred\x1b]0;owned\x07 \u202eevil end."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.tmux("resize-window -t 0 -x 1 -y 1");
  std::this_thread::sleep_for(400ms);
  t.tmux("resize-window -t 0 -x 140 -y 40");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  EXPECT_FALSE(t.ended()) << t.file("stderr");

  std::string big;
  big.reserve(5u << 20);
  while (big.size() < (5u << 20)) big += "line of a very large paste\n";
  const auto file = t.home().root() / "paste.txt";
  test::write_file(file, big);
  t.tmux("load-buffer -b vx " + test::shell_quoted(file.string()));
  t.tmux("paste-buffer -p -r -d -b vx -t 0");
  ASSERT_TRUE(t.wait_for_text("[paste #1 \u00b7 ", 30s)) << t.screen();
  t.send_keys("C-u");

  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("evil end.")) << t.screen();
  const std::string shown = t.screen(true);
  EXPECT_EQ(shown.find("\x1b[31m"), std::string::npos) << shown;
  EXPECT_NE(t.screen().find("Look"), std::string::npos) << t.screen();
  EXPECT_NE(t.format("#{pane_title}"), "owned");
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
