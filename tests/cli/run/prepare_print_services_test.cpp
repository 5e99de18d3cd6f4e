// A print run of the program end to end with what it starts beside its
// session: a job the model started does not outlive the run, and a subagent
// run hears the letters its parent writes on its standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

std::string chunk(std::string_view delta, std::string_view finish = "null") {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) +
         "}],\"usage\":{\"prompt_tokens\":50,\"completion_tokens\":5}}\n\n";
}

// `args` is the argument JSON, escaped for a JSON string.
test::ScriptedAnswer tool_call(std::string_view name, std::string_view args) {
  return test::event_stream_answer(
      chunk(
          std::string(
              R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")") +
          std::string(name) + R"(","arguments":")" + std::string(args) + R"("}}]})") +
      chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n");
}

test::ScriptedAnswer text(std::string_view words) {
  return test::event_stream_answer(
      chunk(std::string(R"({"role":"assistant","content":")") + std::string(words) + R"("})") +
      chunk("{}", R"("stop")") + "data: [DONE]\n\n");
}

std::string print_command(const test::TempDir& project, const test::ScriptedHttpServer& server) {
  return "cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test exec '" +
         test::program_path() + "' --provider deepseek --url '" + server.url("/chat/completions") +
         "' --yolo --no-session -p 'go'";
}

TEST(PrintRunServices, AJobTheModelStartedEndsWithTheRun) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.push(tool_call("job_start", R"({\"command\":\"echo $$ > job.pid; exec sleep 300\"})"));
  const auto pid_file = project.path() / "job.pid";
  // The model answers once the job runs.
  server.set_handler([pid_file](const test::ReceivedRequest&) {
    for (int i = 0; i < 250 && !std::filesystem::exists(pid_file); ++i)
      std::this_thread::sleep_for(20ms);
    return text("started");
  });
  const auto r = test::run_command(print_command(project, server) + " 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "started\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("job 1"), std::string::npos) << requests[1].body;
  const pid_t pid = static_cast<pid_t>(std::atoi(test::read_file(pid_file).c_str()));
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the job's process outlived the run";
}

TEST(PrintRunServices, ASubagentRunHearsItsParentsLetters) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  server.push(tool_call("bash", R"({\"command\":\"sleep 2\"})"));
  server.push(text("done"));
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const std::string cmd = "export VEXMOOR_TASK_WATCH=" + std::to_string(::getpid()) + "; " +
                          print_command(project, server) + " >/dev/null 2>&1";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    // The shell execs the program, so its parent is this test.
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  EXPECT_TRUE(server.wait_for_requests(1, 10s));
  const std::string letter = "also look at docs\\\\notes\n";  // one escaped backslash
  EXPECT_EQ(::write(in[1], letter.data(), letter.size()), static_cast<ssize_t>(letter.size()));
  EXPECT_TRUE(server.wait_for_requests(2, 10s));
  ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find(R"(also look at docs\\notes)"), std::string::npos)
      << requests[1].body;
}

}  // namespace
}  // namespace vx::cli
