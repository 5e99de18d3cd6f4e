// The interactive host end to end: the real program in tmux against the
// scripted provider on 127.0.0.1, in a temporary git project and home. The
// banner, the end of a session, the terminal that reports no size, and a
// restart in place that keeps a background job running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cli/restart/restart.h"
#include "core/update/install.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"
#include "tools/restart_record.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::find_sleep;
using test::have_tmux;
using test::process_gone;
using test::SleepJob;
using test::TmuxRun;

std::string first_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

template <typename F>
bool t_wait(F done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The four banner rows, the quit that says how to resume, and the size the
// session takes when the terminal reports none.
TEST(InteractiveHost, TheBannerAndTheQuit) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hello."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("\u258c vexmoor "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u258c claude-x@anthropic \u00b7 permissions ask \u00b7 "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\u258c Ctrl+P commands \u00b7 F3 models"), std::string::npos) << screen;
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_NE(t.file("stderr").find("Resume this session with:\nvexmoor --resume "),
            std::string::npos)
      << t.file("stderr");
}

// The welcome over an empty conversation: the name in large block letters on a
// wide terminal, at start and again after /new; small ones from 40 to 55
// columns; none below 40.
TEST(InteractiveHost, TheWelcomeBannerFollowsTheWidthAndComesBackAfterNew) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string large = "█   █  █████  █   █  █   █   ███    ███   ████";
  const std::string small = "█ █ █▀▀ ▀▄▀ █▀▄▀█ █▀█ █▀█ █▀█";
  const auto count = [](const std::string& screen, const std::string& row) {
    int n = 0;
    for (std::size_t at = screen.find(row); at != std::string::npos; at = screen.find(row, at + 1))
      ++n;
    return n;
  };
  test::ScriptedHttpServer server;
  {
    TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
    ASSERT_TRUE(t.wait_for_text(large)) << t.screen();
    EXPECT_EQ(count(t.screen(), small), 0) << t.screen();
    t.send_keys("-l /new");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh")) << t.screen();
    EXPECT_TRUE(t.wait_for([&] { return count(t.screen(), large) == 2; })) << t.screen();
    test::quit(t);
  }
  for (const int columns : {50, 38}) {
    test::TmuxOptions options;
    options.columns = columns;
    TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1", options);
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
    if (columns >= 40)
      EXPECT_TRUE(t.wait_for_text(small)) << t.screen();
    else
      EXPECT_EQ(t.screen().find("█"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find(large), std::string::npos) << t.screen();
    test::quit(t);
  }
}

// A session log that cannot be written (a full disk; here, a file size limit
// of the process) is said at the first turn, not at the exit, and the new log
// of which nothing reached the disk is not left behind empty, nor is any half-written file
// (the peers' live record among them).
TEST(InteractiveHost, ALogThatCannotBeWrittenIsSaidAtTheFirstTurn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hello."), "", ""}})));
  // Outside git: a checkout's occupancy record could not be written either, and its
  // question would come first.
  test::TempDir outside;
  test::TmuxOptions options;
  options.directory = outside.path();
  options.prelude = "trap '' XFSZ";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "prlimit --fsize=0 env", options);
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text(
      "this session is not being saved: cannot write the session log: File too large"))
      << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n");
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir(), ec))
    EXPECT_TRUE(e.path().extension() != ".jsonl" && e.path().extension() != ".idx" &&
                e.path().extension() != ".tmp")
        << e.path();
}

TEST(InteractiveHost, ATerminalWithoutASizeGets80By24) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.prelude = "stty rows 0 cols 0";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  // The frame fills 24 rows: nothing below them.
  std::istringstream rows(t.screen());
  std::string row;
  size_t n = 0, last = 0;
  while (std::getline(rows, row)) {
    ++n;
    if (row.find_first_not_of(' ') != std::string::npos) last = n;
  }
  EXPECT_LE(last, 24u) << t.screen();
  EXPECT_GT(last, 12u) << t.screen();
}

// The host made the session's schedule table: the model's schedule is
// taken and answered with its next firing.
TEST(InteractiveHost, TheScheduleTableTakesACron) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"when":"every weekday 9:00","prompt":"check the build"})",
                              "remind", "toolu_1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Scheduled."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l 'every weekday'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Scheduled.")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("armed schedule will not run")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("scheduled s-1: every weekday 9:00, next "), std::string::npos)
      << requests[1].body;
}

// The pane of a multiplexer hears that the session works and rests, then
// that it left: one JSON line per connection to its socket (ZARBO_ENV is
// read trimmed).
TEST(InteractiveHost, PaneReportsReachTheMultiplexer) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v socat").status != 0) GTEST_SKIP() << "socat is not installed";
  test::TempDir dir;
  const std::string sock = (dir.path() / "zarbo.sock").string();
  const std::string got = (dir.path() / "lines").string();
  const std::string pid =
      first_line(test::run_command("setsid socat UNIX-LISTEN:" + sock + ",fork SYSTEM:" +
                                   test::shell_quoted("head -n1 >> " + got + "; echo {}") +
                                   " >/dev/null 2>&1 & echo $!")
                     .out);
  test::ScriptedHttpServer server;
  // The reporter sends the state that stands when it gets to it, so a turn
  // quicker than the socket would go by unseen: the answer waits.
  auto slow =
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hello."), "", ""}}));
  slow.first_byte_delay = std::chrono::seconds(6);
  server.push(slow);
  {
    TmuxRun t(server.url("/v1/messages"), "--permission ask",
              "ZARBO_ENV=' 1 ' ZARBO_SOCKET_PATH=" + sock + " ZARBO_PANE_ID=%7");
    ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
    t.send_keys("-l hi");
    t.send_keys("Enter");
    EXPECT_TRUE(t_wait(
        [&] { return test::read_file(got).find(R"("state":"working")") != std::string::npos; }));
    ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
    t.send_keys("C-d");
    ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  }
  std::string lines;
  EXPECT_TRUE(t_wait([&] {
    lines = test::read_file(got);
    return lines.find("pane.release_agent") != std::string::npos;
  })) << lines;
  ::kill(std::stoi(pid), SIGTERM);
  EXPECT_NE(
      lines.find(
          R"("method":"pane.report_agent","params":{"pane_id":"%7","source":"zarbo:vexmoor","agent":"vexmoor","seq":)"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find(R"("state":"working")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("state":"idle")"), std::string::npos) << lines;
}

// /restart with a background job running: the same process id takes the
// new program, the job keeps running in its group and is listed, nothing
// but its pipe is inherited, the hand-off is gone; the quit that follows
// stops the job.
TEST(InteractiveHost, ARestartKeepsTheProcessAndItsJob) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 300"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Started it."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l 'start the job'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Started it.")) << t.screen();
  const std::string pid = t.program_pid();
  ASSERT_FALSE(pid.empty());
  SleepJob job;
  ASSERT_TRUE(t.wait_for([&] { return !(job = find_sleep(pid)).pid.empty(); }));

  t.send_keys("-l /restart");
  t.send_keys("Enter");
  // The running job is named first; y goes on with it kept.
  ASSERT_TRUE(t.wait_for_text("/restart · what this session carries over")) << t.screen();
  t.send_keys("y");
  ASSERT_TRUE(t.wait_for_text("restarted", 30s)) << t.screen() << t.file("stderr");
  EXPECT_EQ(t.program_pid(), pid);
  EXPECT_FALSE(t.ended()) << t.file("stderr");
  const SleepJob after = find_sleep(pid);
  EXPECT_EQ(after.pid, job.pid);
  EXPECT_EQ(after.group, job.group);
  // The hand-off was read and removed.
  const auto handoff = t.home().data_dir() / "handoff";
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(handoff, ec) || std::filesystem::is_empty(handoff, ec));
  // The session log is open once, and every pipe the new process holds is
  // one of the job's output: no other descriptor of the old process came along.
  const std::string fds = test::run_command("ls -l /proc/" + pid + "/fd").out;
  size_t logs = 0;
  for (size_t at = 0; (at = fds.find(".jsonl\n", at)) != std::string::npos; ++at) ++logs;
  EXPECT_EQ(logs, 1u) << fds;
  const std::string job_fds = test::run_command("ls -l /proc/" + job.pid + "/fd").out;
  size_t pipes = 0;
  for (size_t at = 0; (at = fds.find("pipe:[", at)) != std::string::npos; ++at, ++pipes) {
    const std::string pipe = fds.substr(at, fds.find(']', at) - at + 1);
    EXPECT_NE(job_fds.find(pipe), std::string::npos) << pipe << " is no pipe of the job\n" << fds;
  }
  EXPECT_GE(pipes, 1u) << fds;

  t.send_keys("-l /jobs");
  t.send_keys("Enter");
  // A running job's row gives its age where an ended one gives how it ended.
  ASSERT_TRUE(t.wait_for([&] { return test::shows_running_job(t.screen(), "job 1", "sleep 300"); }))
      << t.screen();
  t.send_keys("Escape");
  // A key sent right after Escape would arrive as its Alt form.
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Esc close") == std::string::npos; }))
      << t.screen();

  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("1 background job is running")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_TRUE(t.wait_for([&] { return process_gone(job.pid); })) << "the job outlived the session";
}

// The output of a finished `!` command waits for the next message; a
// /restart before it is sent carries it across, and the screen says so.
TEST(InteractiveHost, ARestartCarriesTheShellOutputToTheNextMessage) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Seen."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l '!echo marker-xyz'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("marker-xyz")) << t.screen();
  t.send_keys("-l /restart");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("output goes with your next message", 30s))
      << t.screen() << t.file("stderr");
  t.send_keys("-l 'what did it print?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Seen.")) << t.screen();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("marker-xyz"), std::string::npos) << requests[0].body;
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

// A restart that could not hand the `!` output over would lose it: it is
// refused, with the reason.
TEST(InteractiveHost, ARestartThatCannotCarryTheShellOutputDoesNotHappen) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir runtime;
  const std::string not_a_dir = (runtime.path() / "file").string();
  std::ofstream(not_a_dir) << "x";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "XDG_RUNTIME_DIR=" + not_a_dir);
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l '!echo marker-xyz'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("marker-xyz")) << t.screen();
  t.send_keys("-l /restart");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "1\n");
  EXPECT_NE(t.file("stderr").find("the restart did not start (the handoff did not write"),
            std::string::npos)
      << t.file("stderr");
  EXPECT_TRUE(server.requests().empty());
}

// SIGTERM or SIGHUP ends the session as a quit does (the log finished, the
// resume hint written), and the status tells the signal: 128 plus its number.
TEST(InteractiveHost, ASignalQuitsInOrderWithTheSignalsStatus) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const int sig : {SIGTERM, SIGHUP}) {
    test::ScriptedHttpServer server;
    server.push(
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hello."), "", ""}})));
    TmuxRun t(server.url("/v1/messages"), "--permission ask");
    ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
    t.send_keys("-l hi");
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for_text("Hello.")) << t.screen();
    const std::string pid = t.program_pid();
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), sig);
    ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
    EXPECT_EQ(t.file("status"), std::to_string(128 + sig) + "\n") << sig;
    EXPECT_NE(t.file("stderr").find("Resume this session with:\nvexmoor --resume "),
              std::string::npos)
        << t.file("stderr");
  }
}

// Quitting without a restart stops the job.
TEST(InteractiveHost, AQuitStopsTheJobs) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"sleep 300"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Started it."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();
  t.send_keys("-l 'start the job'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Started it.")) << t.screen();
  const std::string pid = t.program_pid();
  SleepJob job;
  ASSERT_TRUE(t.wait_for([&] { return !(job = find_sleep(pid)).pid.empty(); }));
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("1 background job is running")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return process_gone(job.pid); })) << "the job outlived the session";
}

// The record as the new process reads it back: keys in order, signed
// offsets, the grants always written; a record in a directory others may
// enter is not taken.
TEST(RestartHandoff, WrittenWhereTheReaderTakesIt) {
  test::TempHome home;
  const platform::PairListEnv env({{"XDG_RUNTIME_DIR", (home.root() / "run").string()}});
  tools::RestartHandoff r;
  r.sid = "20261214-abc";
  r.draft = "half a line";
  r.cursor = 4;
  r.mode = core::PermissionMode::Auto;
  r.from = "1.0.0\u00b7abc1234";
  r.at = 1000;
  r.offset = -18000;
  r.kept.push_back({"bash", "ls", "listing", true});
  EXPECT_EQ(tools::handoff_json(r),
            R"({"v":2,"sid":"20261214-abc","draft":"half a line","cursor":4,"mode":"auto",)"
            R"("inline":false,"from":"1.0.0·abc1234","at":1000,"offset":-18000,)"
            R"("kept":[{"tool":"bash","args":"ls","by":"human","reason":"listing"}]})");
  auto path = tools::write_restart_handoff(r, env);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path,
            (home.root() / "run" / "vexmoor" / "handoff" / (std::to_string(::getpid()) + ".json"))
                .string());
  struct stat st {};
  ASSERT_EQ(::stat((home.root() / "run" / "vexmoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto read = tools::read_restart_handoff(*path);
  ASSERT_TRUE(read.record);
  EXPECT_EQ(read.record->offset, -18000);
  EXPECT_EQ(read.record->draft, "half a line");
  ASSERT_EQ(read.record->kept.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*path));

  // Another user's way in: a directory others may enter is refused.
  auto again = tools::write_restart_handoff(r, env);
  ASSERT_TRUE(again);
  ::chmod((home.root() / "run" / "vexmoor" / "handoff").c_str(), 0755);
  EXPECT_FALSE(tools::read_restart_handoff(*again).record);

  const platform::PairListEnv bare({{"XDG_RUNTIME_DIR", ""}, {"HOME", ""}});
  auto nowhere = tools::write_restart_handoff(r, bare);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "no directory for the handoff");
}

TEST(RestartHandoff, TheWordsOfAFailedRestartOrMove) {
  EXPECT_EQ(restart_failed_text("the command was not found", std::string("S1")),
            "vexmoor: the restart did not start (the command was not found)\n"
            "Resume this session with:\nvexmoor --resume S1\n");
  EXPECT_EQ(restart_failed_text("x", std::nullopt), "vexmoor: the restart did not start (x)\n");
  EXPECT_EQ(move_failed_text(std::string("/w"), std::string("S1"), "busy"),
            "vexmoor: the session did not move into `/w` (busy)\n"
            "The worktree is there; this session stayed where it was.\n"
            "To finish the move by hand:\ncd /w && vexmoor --resume S1\n");
  EXPECT_EQ(move_failed_text(std::nullopt, std::nullopt, "busy"),
            "vexmoor: the restart did not start (the move has no directory)\n");
}

TEST(RestartHandoff, TheNewProcessArguments) {
  tui::RestartRequest r;
  r.model = "claude-x@anthropic";
  CliOptions options;
  options.replay = "r.replay";
  options.no_session = true;
  EXPECT_EQ(restart_arguments(r, std::string("S1"), true, options),
            (std::vector<std::string>{"--resume", "S1", "--model", "claude-x@anthropic", "--inline",
                                      "--replay", "r.replay", "--no-session"}));
  r.fresh = true;
  r.model.clear();
  EXPECT_EQ(restart_arguments(r, std::string("S1"), false, CliOptions{}),
            std::vector<std::string>{});
  // The mode the session ended in is the new process's own.
  r.mode = 2;
  EXPECT_EQ(restart_arguments(r, std::string("S1"), false, CliOptions{}),
            (std::vector<std::string>{"--permission", "yolo"}));
}

TEST(RestartHandoff, TheInstalledBuildRunsOnlyWithTheBytesSeenWhenItWasInstalled) {
  test::TempDir dir;
  const std::filesystem::path build = dir.path() / "vexmoor";
  test::write_file(build, "#!/bin/sh\nexit 0\n");
  const std::string digest = *core::sha256_of_file(build);
  tui::RestartRequest r;
  EXPECT_EQ(restart_candidates(r, std::string("/own")).programs, std::vector<std::string>{"/own"});
  r.target = build.string();
  r.target_sha256 = digest;
  RestartCandidates c = restart_candidates(r, std::string("/own"));
  EXPECT_EQ(c.programs, (std::vector<std::string>{build.string(), "/own"}));
  EXPECT_EQ(c.passed_over, "");
  // Changed since: this program starts again, and says why.
  test::write_file(build, "#!/bin/sh\nexit 1\n");
  c = restart_candidates(r, std::string("/own"));
  EXPECT_EQ(c.programs, std::vector<std::string>{"/own"});
  EXPECT_NE(c.passed_over.find("the SHA-256 of " + build.string() + " is "), std::string::npos)
      << c.passed_over;
  EXPECT_NE(c.passed_over.find(digest + " it had when it was installed"), std::string::npos);
  std::filesystem::remove(build);
  c = restart_candidates(r, std::nullopt);
  EXPECT_TRUE(c.programs.empty());
  EXPECT_EQ(c.passed_over, build.string() + " cannot be read");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
