// Spill files through the program: in ask mode the model reads the spill file
// its truncation note names, and the spill directory is gone when the run
// ends, on its own or from SIGINT or SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/front_program.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// The program's spill directories that still exist.
std::vector<fs::path> spill_dirs(const test::TempHome& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.runtime_dir() / "vexmoor" / "output", ec))
    out.push_back(e.path());
  return out;
}

// 200,000 numbered lines: far past what a tool result keeps.
void write_long_file(const fs::path& p) {
  std::string text;
  for (int i = 1; i <= 200000; ++i) text += std::to_string(i) + "\n";
  test::write_file(p, text);
}

// The path in a truncation note inside a request body.
std::optional<std::string> spill_path_in(const std::string& body) {
  constexpr std::string_view kIn = " of it is in ";
  auto at = body.find(kIn);
  if (at == std::string::npos) return std::nullopt;
  at += kIn.size();
  return body.substr(at, body.find(' ', at) - at);
}

TEST(FrontSpill, AskModeReadsTheSpillFileAndTheDirectoryGoesAtTheEnd) {
  test::TempHome home;
  test::TempDir project;
  write_long_file(project.path() / "long.txt");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::chat_tool_call_answer("bash", R"({"command":"cat long.txt"})")));
  std::optional<std::string> spilled;
  bool asked_read = false;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (!asked_read) {
      asked_read = true;
      spilled = spill_path_in(r.body);
      if (spilled) {
        // Still there while the run goes on.
        EXPECT_TRUE(fs::exists(*spilled)) << *spilled;
        return test::event_stream_answer(test::chat_tool_call_answer(
            "read", R"({"path":")" + *spilled + R"(","offset":100000,"limit":2})"));
      }
    }
    return test::event_stream_answer(test::chat_text_answer("done"));
  });
  const auto r =
      test_front::run_program(project.path(), "DEEPSEEK_API_KEY=sk-test ",
                              "--provider deepseek --url '" + server.url("/chat/completions") +
                                  "' --permission ask -p 'count the lines'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(spilled) << "no truncation note reached the model";
  EXPECT_TRUE(spilled->starts_with((home.runtime_dir() / "vexmoor" / "output").string()))
      << *spilled;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u) << r.out;
  // The read was allowed and gave lines that neither head nor tail kept.
  EXPECT_NE(requests[2].body.find("100001"), std::string::npos) << requests[2].body;
  EXPECT_EQ(requests[2].body.find("not permitted"), std::string::npos) << requests[2].body;
  EXPECT_TRUE(spill_dirs(home).empty());
}

// Starts the program on a command that spills and then sleeps, waits until
// the spill directory exists, sends the signals and returns the wait status.
int interrupted_run(const test::TempHome& home, const std::vector<int>& signals) {
  test::TempDir project;
  write_long_file(project.path() / "long.txt");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::chat_tool_call_answer("bash", R"({"command":"cat long.txt; sleep 30"})")));
  server.set_handler([](const test::ReceivedRequest&) {
    return test::event_stream_answer(test::chat_text_answer("stopped"));
  });
  const std::string cmd = "cd '" + project.path().string() +
                          "' && DEEPSEEK_API_KEY=sk-test exec '" + test::program_path() +
                          "' --provider deepseek --url '" + server.url("/chat/completions") +
                          "' --yolo -p 'run it' >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A loaded machine with sanitizers takes seconds to start the program.
  for (int i = 0; i < 800 && spill_dirs(home).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(spill_dirs(home).empty()) << "the command did not spill";
  for (int sig : signals) {
    ::kill(pid, sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

TEST(FrontSpill, TheDirectoryGoesWhenARunIsInterrupted) {
  // One signal lets the turn stop and the entry return; a second ends the
  // process from the signal handler.
  const std::vector<std::vector<int>> cases = {{SIGINT}, {SIGTERM}, {SIGINT, SIGINT}};
  for (const auto& signals : cases) {
    test::TempHome home;
    const int st = interrupted_run(home, signals);
    EXPECT_TRUE(WIFEXITED(st)) << signals.size();
    EXPECT_EQ(WEXITSTATUS(st), 130) << signals.size();
    EXPECT_TRUE(spill_dirs(home).empty()) << signals.size() << " " << signals[0];
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
