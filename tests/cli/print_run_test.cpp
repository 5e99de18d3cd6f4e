// The program end to end in print mode: a scripted provider on 127.0.0.1 asks
// for a `read`, gets the file back in the next request and answers; the same
// over the shipped replay scenario; a read-only line and a cargo build inside
// the kernel's wall; an interrupt during a long command; goal runs that are
// met, run out of turns, fail, and resume from the session log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "json/json.h"
#include "platform/landlock.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string chunk(std::string_view delta, std::string_view finish = "null",
                  std::string_view usage = "") {
  std::string s =
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)";
  s += delta;
  s += R"(,"finish_reason":)";
  s += finish;
  s += "}]";
  if (!usage.empty()) s += std::string(R"(,"usage":)") + std::string(usage);
  s += "}\n\n";
  return s;
}

std::string tool_call_answer(std::string_view name, std::string_view args_json_escaped) {
  return chunk(
             std::string(
                 R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")") +
             std::string(name) + R"(","arguments":")" + std::string(args_json_escaped) +
             R"("}}]})") +
         chunk("{}", R"("tool_calls")", R"({"prompt_tokens":100,"completion_tokens":7})") +
         "data: [DONE]\n\n";
}

std::string text_answer(std::string_view text) {
  return chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) + R"("})") +
         chunk("{}", R"("stop")", R"({"prompt_tokens":200,"completion_tokens":9})") +
         "data: [DONE]\n\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct ProgramRun {
  test::TempHome home;
  test::TempDir project;
  std::string command(const std::string& url, const std::string& flags) const {
    return "cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test '" +
           test::program_path() + "' --provider deepseek --url '" + url + "' " + flags +
           " 2>/dev/null";
  }
};

TEST(PrintRun, PromptToolCallAnswerAndSessionLog) {
  for (bool json : {false, true}) {
    ProgramRun run;
    test::write_file(run.project.path() / "notes.txt", "the answer is 42\n");
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(tool_call_answer("read", R"({\"path\":\"notes.txt\"})")));
    server.push(test::event_stream_answer(text_answer("It says 42.")));
    const auto r = test::run_command(
        run.command(server.url("/chat/completions"),
                    json ? "--json 'what do the notes say?'" : "-p 'what do the notes say?'"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("what do the notes say?"), std::string::npos);
    EXPECT_NE(requests[1].body.find("the answer is 42"), std::string::npos);
    if (!json) {
      EXPECT_EQ(r.out, "It says 42.\n");
    } else {
      const auto lines = lines_of(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind(R"({"type":"signature")", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(R"("type":"tool_start")"), std::string::npos);
      for (const auto& l : lines) {
        json::JsonCursor c(l);
        EXPECT_TRUE(json::json_skip_value(c)) << l;
      }
      if (test::run_command("command -v jq >/dev/null").status == 0) {
        test::write_file(run.project.path() / "out.jsonl", r.out);
        EXPECT_EQ(test::run_command("jq -e . '" + (run.project.path() / "out.jsonl").string() +
                                    "' >/dev/null")
                      .status,
                  0);
      }
    }
    bool logged = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.home.data_dir()))
      if (e.path().extension() == ".jsonl" &&
          test::read_file(e.path()).find("It says 42.") != std::string::npos)
        logged = true;
    EXPECT_TRUE(logged);
  }
}

// A line judged read-only runs unasked, under the kernel's read-only wall: a
// startup file the shell reads (BASH_ENV, standing in for anything the text
// analysis cannot see) can read but not write. In yolo nothing is confined.
TEST(PrintRun, ReadOnlyLinesRunInsideTheKernelsWall) {
  if (platform::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  for (const char* mode : {"ask", "yolo"}) {
    ProgramRun run;
    const auto marker = run.home.root() / "written";
    test::write_file(run.home.root() / "startup.sh",
                     "grep NoNewPrivs /proc/self/status\ntouch '" + marker.string() + "'\n");
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(tool_call_answer("bash", R"({\"command\":\"ls\"})")));
    server.push(test::event_stream_answer(text_answer("Listed.")));
    const auto r = test::run_command(
        "export BASH_ENV='" + (run.home.root() / "startup.sh").string() + "' && " +
        run.command(server.url("/chat/completions"),
                    std::string("-p --permission ") + mode + " 'list the files'"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Listed.\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const bool confined = std::string_view(mode) == "ask";
    EXPECT_NE(requests[1].body.find(confined ? "NoNewPrivs:\\t1" : "NoNewPrivs:\\t0"),
              std::string::npos)
        << requests[1].body;
    EXPECT_EQ(std::filesystem::exists(marker), !confined) << mode;
  }
}

// cargo judged read-only builds unasked behind the wall: into its target
// directory, while its build script cannot write the home directory.
TEST(PrintRun, ReadOnlyCargoBuildWritesOnlyItsOutput) {
  if (platform::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  const std::optional<std::string> rustup = test::cargo_rustup_home();
  if (!rustup) GTEST_SKIP() << "cargo is not installed";
  ProgramRun run;
  const auto outside = run.home.home() / "planted";
  test::write_tiny_crate(run.project.path(), outside);
  const std::string env = rustup->empty() ? "" : "export RUSTUP_HOME='" + *rustup + "' && ";
  // What a first, approved build leaves: the lock file and the target directory.
  ASSERT_EQ(test::run_command(env + "cd '" + run.project.path().string() +
                              "' && cargo generate-lockfile --offline -q && mkdir target")
                .status,
            0);
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      tool_call_answer("bash", R"({\"command\":\"cargo build --offline\"})")));
  server.push(test::event_stream_answer(text_answer("Built.")));
  const auto r = test::run_command(
      env + run.command(server.url("/chat/completions"), "-p --permission ask 'build it'"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Built.\n");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("Finished"), std::string::npos) << requests[1].body;
  EXPECT_TRUE(std::filesystem::exists(run.project.path() / "target/debug/tiny"));
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST(PrintRun, ShippedReplayScenarioAnswersOffline) {
  test::TempHome home;
  const std::string cmd = std::string("cd '") + VX_SOURCE_DIR + "' && '" + test::program_path() +
                          "' --provider deepseek --no-session --replay examples/demo.replay "
                          "-p 'What is in README.md?' 2>/dev/null";
  const auto r = test::run_command(cmd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("README.md introduces vexmoor", 0), 0u) << r.out;
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "sessions"));
}

TEST(PrintRun, BadReplayPathIsAnArgumentError) {
  test::TempHome home;
  const auto r = test::run_command("'" + test::program_path() +
                                   "' --provider deepseek --no-session --replay "
                                   "/nonexistent/x.replay -p hi 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "error: /nonexistent/x.replay: No such file or directory\n");
}

TEST(PrintRun, InterruptDuringALongCommandEndsWith130AndLeavesNoChild) {
  ProgramRun run;
  const std::string marker = "vx-front-" + std::to_string(::getpid());
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      tool_call_answer("bash", R"({\"command\":\"sleep 30; echo )" + marker + R"(\"})")));
  server.push(test::event_stream_answer(text_answer("stopped")));
  const std::string cmd = "cd '" + run.project.path().string() +
                          "' && DEEPSEEK_API_KEY=sk-test exec '" + test::program_path() +
                          "' --provider deepseek --url '" + server.url("/chat/completions") +
                          "' --yolo -p 'run it' >/dev/null 2>&1";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The bracket keeps pgrep's own shell, whose command line holds the
  // pattern, from matching it.
  const std::string probe = "pgrep -f '[v]" + marker.substr(1) + "' >/dev/null";
  // Wait until the command runs, bounded.
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    running = test::run_command(probe).status == 0;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(running);
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  EXPECT_NE(test::run_command(probe).status, 0);
}

std::vector<std::string> goal_lines(const std::string& out) {
  std::vector<std::string> goal;
  for (const std::string& l : lines_of(out))
    if (l.starts_with("· goal") || l.starts_with(R"({"type":"goal")")) goal.push_back(l);
  return goal;
}

TEST(PrintGoal, MetOnTheSecondTurn) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Half way.")));
  server.push(test::event_stream_answer(text_answer("All green.\\nGOAL: done")));
  const auto r =
      test::run_command(run.command(server.url("/chat/completions"), "--goal 'tests pass'"));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> want = {
      "· goal set · tests pass · no ceiling",
      "· goal · turn 1 · not yet — the working model did not say the goal holds",
      "· goal · turn 2 · met — the working model says the goal holds",
      "· goal met · 2 turns · 0 min",
  };
  EXPECT_EQ(goal_lines(r.out), want) << r.out;
  EXPECT_TRUE(r.out.starts_with("· goal set · tests pass · no ceiling\nHalf way.\n")) << r.out;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("tests pass"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Goal turn 2."), std::string::npos);
}

TEST(PrintGoal, OutOfTurnsThenResumedFromTheSessionLog) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Trying.")));
  server.push(test::event_stream_answer(text_answer("Trying again.")));
  const std::string url = server.url("/chat/completions");
  const auto spent = test::run_command(run.command(url, "--goal 'tests pass' --goal-turns 2"));
  EXPECT_EQ(spent.status, 3) << spent.out;
  ASSERT_FALSE(goal_lines(spent.out).empty());
  EXPECT_EQ(goal_lines(spent.out).front(), "· goal set · tests pass · 2 turns");
  EXPECT_EQ(goal_lines(spent.out).back(), "· goal stopped — its turns are spent · 2 turns · 0 min");
  EXPECT_EQ(server.requests().size(), 2u);

  // The stopped goal was written to the log: resumed with a raised ceiling, it goes on.
  server.push(test::event_stream_answer(text_answer("GOAL: done")));
  const auto resumed = test::run_command(run.command(url, "-c --goal ' resume ' --goal-turns 4"));
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  const auto lines = goal_lines(resumed.out);
  ASSERT_EQ(lines.size(), 3u) << resumed.out;
  EXPECT_EQ(lines[0], "· goal resumed · tests pass · 4 turns");
  EXPECT_EQ(lines[1], "· goal · turn 3 · met — the working model says the goal holds");
  EXPECT_EQ(lines[2], "· goal met · 3 turns · 0 min");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].body.find("Trying again."), std::string::npos)
      << "the conversation goes on";
}

TEST(PrintGoal, AFailedTurnEndsWithStatusOne) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::http_answer(400, R"({"error":{"message":"bad model name"}})",
                                {{"Content-Type", "application/json"}}));
  const auto r =
      test::run_command(run.command(server.url("/chat/completions"), "--goal 'tests pass'"));
  EXPECT_EQ(r.status, 1) << r.out;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("· goal paused — the turn failed: ")) << r.out;
  EXPECT_NE(lines[lines.size() - 2].find("bad model name"), std::string::npos) << r.out;
  EXPECT_TRUE(lines.back().starts_with("error: ")) << r.out;
}

TEST(PrintGoal, JsonLinesWithACheckCommand) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Made it.")));
  const auto r = test::run_command(run.command(
      server.url("/chat/completions"), "--json --goal 'the flag file exists' --check 'echo ok'"));
  EXPECT_EQ(r.status, 0) << r.out;
  const auto lines = lines_of(r.out);
  for (const auto& l : lines) {
    json::JsonCursor c(l);
    EXPECT_TRUE(json::json_skip_value(c)) << l;
  }
  const auto goal = goal_lines(r.out);
  ASSERT_EQ(goal.size(), 3u) << r.out;
  EXPECT_EQ(
      goal[0],
      R"({"type":"goal","state":"set","text":"the flag file exists","check":"echo ok","turns":0,"minutes":0,"dollars":"unpriced"})");
  EXPECT_TRUE(goal[1].starts_with(
      R"({"type":"goal","state":"checked","turn":1,"verdict":"met","by":"command","exit":0,"took_ms":)"))
      << goal[1];
  EXPECT_NE(goal[1].find(R"("tail":"ok\n","reason":"`echo ok` exited 0"})"), std::string::npos)
      << goal[1];
  EXPECT_TRUE(goal[2].starts_with(R"({"type":"goal","state":"met","turn":1,"ran_ms":)")) << goal[2];
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(R"({"type":"signature")")) << r.out;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
