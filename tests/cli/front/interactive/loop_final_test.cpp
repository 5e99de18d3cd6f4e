// The session loop end to end: frames paced at 120 a second under a
// pseudo-terminal this test owns (seen through strace), the subagent rows of
// `task` calls, the status line's rotation, pace and auto-off segments, and
// the sidebar's queue, index and MCP sections; the real program against the
// scripted provider on 127.0.0.1, in a temporary git project and home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// ---- Frame pacing under a pseudo-terminal ----

// The program under strace in a pseudo-terminal of 100 by 30: the test writes
// its keys and reads everything it paints.
class PtyRun {
 public:
  PtyRun(const std::string& url, const std::filesystem::path& dir, const std::string& trace) {
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("ANTHROPIC_API_KEY", "sk-test", 1);
      const std::string program = test::program_path();
      execlp("strace", "strace", "-f", "-tt", "-e", "trace=read,write", "-s", "8", "-o",
             trace.c_str(), program.c_str(), "--model", "claude-x@anthropic", "--url", url.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~PtyRun() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    reader_.join();
    close(master_);
  }
  void write_keys(std::string_view keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        if (has(out_, text)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits for the program (and strace) to end; false when it did not.
  bool wait_end(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

// Microseconds since midnight of strace's -tt stamp, the line's second field.
std::int64_t stamp_us(const std::string& line) {
  std::istringstream in(line);
  std::string pid, stamp;
  in >> pid >> stamp;
  int h = 0, m = 0, s = 0, us = 0;
  if (std::sscanf(stamp.c_str(), "%d:%d:%d.%d", &h, &m, &s, &us) != 4) return -1;
  return ((std::int64_t{h} * 60 + m) * 60 + s) * 1'000'000 + us;
}

// For each read that took the key `first` alone from the terminal: the
// microseconds from that read to the second frame written after it, and
// between the two frames. A frame is one write to the terminal: the
// descriptor of the first write that opens a synchronized update (a frame that
// only adds a typed letter to its row goes as that letter alone).
struct FrameGap {
  std::int64_t from_key = 0;
  std::int64_t between = 0;
};
std::vector<FrameGap> frame_gaps(const std::string& trace, char first) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string key_read = std::string("read(0, \"") + first + "\", ";
  std::string terminal_write;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(" write(");
    if (at == std::string::npos || !has(line, ", \"\\33[?2026h")) continue;
    terminal_write = line.substr(at, line.find(',', at) - at + 1);
    break;
  }
  std::vector<FrameGap> gaps;
  if (terminal_write.empty()) return gaps;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!has(lines[i], key_read)) continue;
    std::vector<std::int64_t> frames;
    for (std::size_t j = i + 1; j < lines.size() && frames.size() < 2; ++j)
      if (has(lines[j], terminal_write))
        frames.push_back(stamp_us(lines[j]));
    if (frames.size() == 2)
      gaps.push_back({frames[1] - stamp_us(lines[i]), frames[1] - frames[0]});
  }
  return gaps;
}

// Two keys 2 ms apart: the first is painted at once, the second waits for
// the rest of the 1/120 s since that paint and is then painted without
// waiting for more input.
TEST(InteractiveLoopFinal, TwoKeysTwoMillisecondsApartArePaintedAFrameApart) {
  if (test::run_command("strace -o /dev/null true 2>&1").status != 0)
    GTEST_SKIP() << "strace cannot trace here (missing, or ptrace is not permitted)";
  test::TempHome home;
  test::TempDir project;
  test::run_command("git -C '" + project.path().string() + "' init -q");
  std::filesystem::create_directories(home.config_dir());
  test::write_file(home.config_dir() / "settings.toml", "sidebar = \"off\"\n");
  // A loaded machine can hold a frame back now and then: the program gets
  // three sessions to show the pacing, each judged whole.
  constexpr std::int64_t kBeforeTheNextKeys = 100'000;
  std::int64_t best_median = std::numeric_limits<std::int64_t>::max();
  for (int attempt = 0; attempt < 3 && best_median > kBeforeTheNextKeys; ++attempt) {
    test::ScriptedHttpServer server;
    const std::string trace = (home.root() / ("trace" + std::to_string(attempt))).string();
    PtyRun run(server.url("/v1/messages"), project.path(), trace);
    ASSERT_TRUE(run.wait_for_output("ready", 20s)) << test::read_file(trace).substr(0, 2000);
    // The reader under strace may take both keys in one read now and then:
    // such a pair shows nothing and is not counted.
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(300ms);
      run.write_keys("a");
      std::this_thread::sleep_for(2ms);
      run.write_keys("b");
    }
    std::this_thread::sleep_for(300ms);
    run.write_keys("\x03");  // wipes the line
    std::this_thread::sleep_for(100ms);
    run.write_keys("\x04");  // quits
    ASSERT_TRUE(run.wait_end(15s));
    const std::vector<FrameGap> gaps = frame_gaps(test::read_file(trace), 'a');
    ASSERT_FALSE(gaps.empty()) << test::read_file(trace);
    // The second frame never comes sooner than the frame period after the
    // key that brought the first (the first is painted on that key), and
    // it comes on its own, long before the next pair of keys 300 ms later
    // (how soon is the key-echo benchmark's to hold, not a test's).
    // Composing a frame under the sanitizers and strace takes milliseconds,
    // so the period is counted from the key, where the paint began.
    std::vector<std::int64_t> between;
    for (const FrameGap& g : gaps) {
      EXPECT_GE(g.from_key, 8'333) << g.from_key;
      between.push_back(g.between);
    }
    std::sort(between.begin(), between.end());
    best_median = std::min(best_median, between[between.size() / 2]);
  }
  EXPECT_LE(best_median, kBeforeTheNextKeys);
}

// ---- Subagent rows ----

constexpr std::string_view kChildMark = "You are a subagent";

std::string task_args(const std::string& words) {
  return R"({"description":")" + words + R"(","prompt":")" + words + R"("})";
}

// The parent asks for two tasks; each child takes a few seconds to answer.
test::ScriptedAnswer task_answer(const test::ReceivedRequest& r) {
  if (has(r.body, kChildMark)) {
    test::ScriptedAnswer a = test::event_stream_answer(test::anthropic_reply({{"job done.", "", ""}}));
    a.first_byte_delay = 4s;
    return a;
  }
  if (has(r.body, "tool_result"))
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("All answered."), "", ""}}));
  return test::event_stream_answer(test::anthropic_calls(
      {{task_args("alpha job"), "task", "toolu_1"}, {task_args("beta job"), "task", "toolu_2"}}));
}

// While the subagents work, a row each stands under the input box, and the
// sidebar's Running section lists them; both go when they are done.
TEST(InteractiveLoopFinal, RunningSubagentsStandUnderTheInputAndInTheSidebar) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler(task_answer);
  TmuxOptions options;
  options.settings.clear();  // the sidebar at 140 columns
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "split the work");
  ASSERT_TRUE(t.wait_for_text("▶ general · alpha job · ")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_TRUE(has(screen, "▶ general · beta job · ")) << screen;
  EXPECT_TRUE(has(screen, "Running 2")) << screen;
  EXPECT_TRUE(has(screen, "▸ general · alpha job")) << screen;
  ASSERT_TRUE(t.wait_for_text("All answered.", 30s)) << t.screen();
  EXPECT_TRUE(test::gone(t, "▶ general · alpha job")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "Running 2")) << t.screen();
  test::quit(t);
}

// ---- Status segments and sidebar sections ----

// After an answer the line says where the model stands in the rotation, the
// time to first token and the speed; /auto off is said too.
TEST(InteractiveLoopFinal, RotationPaceAndAutoOffInTheStatusLine) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}})));
  TmuxOptions options;
  options.columns = 160;
  options.rows = 30;
  options.settings =
      "sidebar = \"off\"\nrotation = [\"other@openai\", \"claude-x@anthropic\"]\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_TRUE(has(t.screen(), " · rotation 2/2 · ")) << t.screen();
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Done.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text(" tps · ttft ")) << t.screen();
  test::type_line(t, "/auto off");
  ASSERT_TRUE(t.wait_for_text("permissions auto · auto off · ")) << t.screen();
  test::quit(t);
}

// At 140 columns the sidebar lists the messages waiting for the turn, the
// code index's state and the MCP servers of mcp.toml.
TEST(InteractiveLoopFinal, TheSidebarShowsTheQueueTheIndexAndTheMcpServers) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::ScriptedAnswer slow =
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}}));
  slow.first_byte_delay = 3s;
  server.push(slow);
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Again."), "", ""}})));
  TmuxOptions options;
  options.settings.clear();
  options.config_files = {{"mcp.toml", "[[server]]\nname = files\ncommand = /bin/false\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  std::string screen = t.screen();
  EXPECT_TRUE(has(screen, "Index ")) << screen;
  EXPECT_TRUE(has(screen, "MCP 1")) << screen;
  EXPECT_TRUE(has(screen, "◆ files")) << screen;
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("· working")) << t.screen();
  test::type_line(t, "then this");
  ASSERT_TRUE(t.wait_for_text("Queue 1")) << t.screen();
  EXPECT_TRUE(has(t.screen(), "⏎ then this")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Again.", 20s)) << t.screen();
  EXPECT_TRUE(test::gone(t, "Queue 1")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
