// The program end to end in print mode: a scripted provider on 127.0.0.1 asks
// for a `read`, gets the file back in the next request and answers; the same
// over the shipped replay scenario; a read-only line and a cargo build inside
// the kernel's wall; an interrupt during a long command; goal runs judged by
// the judge and by a check command, run out of turns, fail, are pushed, wait
// out a failing provider and a build slot, and resume from the session log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "json/json.h"
#include "platform/landlock.h"
#include "support/http_server.h"
#include "support/skip_policy.h"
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

// A continued log warns of every damaged line it passed over: one inside the branch, one
// after the last record that still reads, which no branch reaches, and one between two
// records that no record names as its parent.
TEST(PrintRun, AContinuedLogCountsItsDamagedLines) {
  struct Case {
    bool middle;
    bool between;
    const char* warned;
  };
  for (const Case& c :
       {Case{false, false, "1 damaged record of"}, Case{true, false, "2 damaged records of"},
        Case{false, true, "2 damaged records of"}}) {
    ProgramRun run;
    test::ScriptedHttpServer server;
    for (const char* answer : {"First answer.", "Second answer.", "Third answer."})
      server.push(test::event_stream_answer(text_answer(answer)));
    const std::string url = server.url("/chat/completions");
    ASSERT_EQ(test::run_command(run.command(url, "-p one")).status, 0);
    ASSERT_EQ(test::run_command(run.command(url, "-c -p two")).status, 0);
    std::filesystem::path log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.home.data_dir()))
      if (e.path().extension() == ".jsonl") log = e.path();
    ASSERT_FALSE(log.empty());
    // Lines overwritten in place, their line feeds kept: they no longer read as records.
    std::string text = test::read_file(log);
    auto damage = [&](size_t from) {
      const size_t end = text.find('\n', from);
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(from),
                text.begin() + static_cast<std::ptrdiff_t>(end), '#');
    };
    damage(text.rfind('\n', text.size() - 2) + 1);
    if (c.middle) damage(text.rfind('\n', text.find("First answer.")) + 1);
    if (c.between) text.insert(text.find('\n', text.find("First answer.")) + 1, "{\"id\": 9\n");
    test::write_file(log, text);

    std::string third = run.command(url, "-c -p three");
    third.replace(third.rfind(" 2>/dev/null"), std::string::npos, " 2>&1 >/dev/null");
    const auto r = test::run_command(third);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "vexmoor: " + log.string() + ": " + c.warned +
                         " the history no longer read and passed over; the rest is resumed\n");
  }
}

// A request refused for its size teaches the model's window, written in the background;
// the run ends on the refusal at once, and still every run leaves models.toml with the
// window and no temporary file beside it.
TEST(PrintRun, AnOverflowLeavesTheLearnedWindowAndNoTemporaryFile) {
  for (int i = 0; i < 6; ++i) {
    ProgramRun run;
    test::ScriptedHttpServer server;
    server.set_handler([](const test::ReceivedRequest&) {
      return test::http_answer(
          400,
          R"({"error":{"message":"This model's maximum context length is 65536 tokens. However, )"
          R"(you requested 70000 tokens.","type":"invalid_request_error",)"
          R"("code":"context_length_exceeded"}})",
          {{"content-type", "application/json"}});
    });
    const auto r = test::run_command(run.command(server.url("/chat/completions"), "-p 'hello'"));
    EXPECT_NE(r.status, 0) << r.out;
    const auto catalog = run.home.config_dir() / "models.toml";
    EXPECT_NE(test::read_file(catalog).find("65536"), std::string::npos) << "run " << i;
    for (const auto& e : std::filesystem::directory_iterator(run.home.config_dir()))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// A line judged read-only runs unasked, under the kernel's read-only wall: a
// startup file the shell reads (BASH_ENV, standing in for anything the text
// analysis cannot see) can read but not write. In yolo nothing is confined.
// What went wrong on the way to the provider is said in the transport's words: a name without
// an address, a refused connection (with the system's text and number), a certificate no
// anchor vouches for (the TLS library's reason after "TLS: "). The runs wait out their retries
// side by side.
TEST(PrintRun, NetworkFailuresSayWhatWentWrong) {
  test::TestPki pki;
  test::ScriptedHttpServer untrusted(pki.self_signed("stranger", "IP:127.0.0.1"));
  struct Case {
    std::string url;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"https://nowhere.invalid/chat/completions",
       "error: the provider is unreachable: network: the address does not resolve\n"},
      {"http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/chat/completions",
       "error: the provider is unreachable: network: Connection refused (os error 111)\n"},
      {untrusted.url("/chat/completions"), "error: the provider is unreachable: network: TLS: "},
  };
  std::vector<std::future<test::CommandResult>> runs;
  std::vector<std::unique_ptr<ProgramRun>> homes;
  for (const Case& c : cases) {
    homes.push_back(std::make_unique<ProgramRun>());
    std::string command = homes.back()->command(c.url, "--no-session -p hi");
    command.replace(command.rfind("2>/dev/null"), 11, "2>&1");
    runs.push_back(
        std::async(std::launch::async, [command] { return test::run_command(command); }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const test::CommandResult r = runs[i].get();
    EXPECT_EQ(r.status, 1) << cases[i].url;
    EXPECT_NE(r.out.find(cases[i].said), std::string::npos) << cases[i].url << "\n" << r.out;
  }
  // A certificate no anchor vouches for is a network failure like the others: the request
  // is tried again after each wait (five retries), each time on a new connection.
  EXPECT_GE(untrusted.accepts(), 6u);
}

// The marker lines an answer ends with are the session's to read: -p prints the answer
// without them (nor the blanks before them), as the interface shows it; a line inside a code
// fence is text. --json carries the answer's text whole, for the program that reads it.
TEST(PrintRun, TheAnswersMarkerLinesAreHeldFromThePrintedAnswer) {
  struct Case {
    std::vector<std::string> pieces;  // as they stream, escaped for JSON
    std::string flags;
    std::string printed;
  };
  const Case cases[] = {
      {{"Checked the parser.\\n\\nUL", "TRA: do", "ne"}, "-p hi", "Checked the parser.\n"},
      {{"Planned.\\n\\n**ULTRA: goal**\\nGOAL: the tests pass\\non both compilers\\nCHECK: make"},
       "-p hi",
       "Planned.\n"},
      {{"A fence:\\n```\\nULTRA: stays\\n```\\nULTRA: done"},
       "-p hi",
       "A fence:\n```\nULTRA: stays\n```\n"},
      {{"Checked.\\nULTRA: done"},
       "--json hi",
       R"({"type":"text","text":"Checked.\nULTRA: done"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front() + " " + c.flags);
    ProgramRun run;
    test::ScriptedHttpServer server;
    std::string stream;
    for (const std::string& piece : c.pieces)
      stream += chunk(R"({"role":"assistant","content":")" + piece + "\"}");
    stream += chunk("{}", R"("stop")", R"({"prompt_tokens":200,"completion_tokens":9})") +
              "data: [DONE]\n\n";
    server.push(test::event_stream_answer(stream));
    const auto r = test::run_command(run.command(server.url("/chat/completions"), c.flags));
    EXPECT_EQ(r.status, 0) << r.out;
    if (c.flags.starts_with("--json"))
      EXPECT_EQ(lines_of(r.out).front(), c.printed) << r.out;
    else
      EXPECT_EQ(r.out, c.printed);
  }
}

// The session log's folder on a small file system of its own (mounted in a user namespace,
// no root needed) that the answer fills: the whole answer is printed, the full disk is said
// last as an error on standard output, nothing goes to standard error, and the status is 0.
TEST(PrintRun, AFullDiskIsSaidLastOnStandardOutputWithStatusZero) {
  if (test::run_command("unshare -rm true 2>/dev/null").status != 0)
    VX_SKIP_FOR_MACHINE() << "no user namespaces: no file system can be mounted without root";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "-p");
    ProgramRun run;
    std::filesystem::create_directories(run.home.data_dir());
    const auto mount = run.home.root() / "small.sh";
    test::write_file(mount,
                     "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\nshift\nexec \"$@\"\n");
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(text_answer(std::string(64 * 1024, 'x') + "\\nDone.")));
    std::string command =
        run.command(server.url("/chat/completions"), json ? "--json hi" : "-p hi");
    const std::string program = "'" + test::program_path() + "'";
    command.replace(command.find(program), program.size(),
                    "unshare -rm sh '" + mount.string() + "' '" + run.home.data_dir().string() +
                        "' " + program);
    const auto err = run.home.root() / "stderr";
    command.replace(command.rfind("2>/dev/null"), 11, "2>'" + err.string() + "'");
    const auto r = test::run_command(command);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_NE(r.out.find("xxxxxxxx"), std::string::npos);
    const std::string said =
        "the session's last records were not written: cannot write the session log: No space "
        "left on device";
    EXPECT_EQ(lines.back(),
              json ? R"({"type":"error","message":")" + said + "\"}" : "error: " + said)
        << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 600));
    EXPECT_EQ(test::read_file(err), "");
  }
}

TEST(PrintRun, ReadOnlyLinesRunInsideTheKernelsWall) {
  if (platform::landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock";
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
  if (platform::landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock";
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

// The judge's answer, one more reply of the scripted provider.
std::string judged(std::string_view escaped_json) {
  return text_answer(escaped_json);
}
const char* const kJudgedMet =
    R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"done\",\"evidence\":\"the check passed\"}],\"reason\":\"it holds\"})";

std::optional<std::string> goal_log_text(const test::TempHome& home) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.data_dir()))
    if (e.path().string().ends_with(".goal.log")) return test::read_file(e.path());
  return std::nullopt;
}

TEST(PrintGoal, TheJudgeDecidesOnTheSecondTurn) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Half way.")));
  server.push(
      test::event_stream_answer(judged(R"({\"verdict\":\"not_yet\",\"reason\":\"no test ran\"})")));
  server.push(test::event_stream_answer(text_answer("All green.\\nGOAL: done")));
  server.push(test::event_stream_answer(judged(kJudgedMet)));
  const auto r =
      test::run_command(run.command(server.url("/chat/completions"), "--goal 'tests pass'"));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> want = {
      "· goal set · tests pass · no ceiling",
      "· goal · turn 1 · not yet — no test ran",
      "· goal · turn 2 · met — it holds",
      "· goal met · 2 turns · 0 min",
  };
  EXPECT_EQ(goal_lines(r.out), want) << r.out;
  EXPECT_TRUE(r.out.starts_with("· goal set · tests pass · no ceiling\nHalf way.\n")) << r.out;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[0].body.find("tests pass"), std::string::npos);
  EXPECT_NE(requests[1].body.find("<untrusted_objective>"), std::string::npos);
  EXPECT_NE(requests[2].body.find("[vexmoor goal, turn 2]"), std::string::npos);
  EXPECT_NE(requests[2].body.find("Not met yet — the judge says: no test ran"), std::string::npos);
}

// A judge that says "met" and shows no evidence does not end the goal; at
// its turns ceiling the run ends with status 3, and the stopped goal resumes
// from the session log with a raised ceiling.
TEST(PrintGoal, MetWithoutEvidenceIsNotMetThenResumed) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  const char* const bare_met = R"({\"verdict\":\"met\",\"audit\":[]})";
  server.push(test::event_stream_answer(text_answer("Trying.")));
  server.push(test::event_stream_answer(judged(bare_met)));
  server.push(test::event_stream_answer(text_answer("Trying again.")));
  server.push(test::event_stream_answer(judged(bare_met)));
  const std::string url = server.url("/chat/completions");
  const auto spent =
      test::run_command(run.command(url, "--json --goal 'tests pass' --goal-turns 2"));
  EXPECT_EQ(spent.status, 3) << spent.out;
  const auto lines = goal_lines(spent.out);
  ASSERT_EQ(lines.size(), 4u) << spent.out;
  EXPECT_NE(lines[1].find(R"("verdict":"not_yet")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("not every requirement has evidence"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[3].starts_with(R"({"type":"goal","state":"stopped","turn":2,)")) << lines[3];
  EXPECT_NE(lines[3].find(R"("why":"turns")"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 4u);

  server.push(test::event_stream_answer(text_answer("GOAL: done")));
  server.push(test::event_stream_answer(judged(kJudgedMet)));
  const auto resumed = test::run_command(run.command(url, "-c --goal ' resume ' --goal-turns 4"));
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  const auto again = goal_lines(resumed.out);
  ASSERT_EQ(again.size(), 3u) << resumed.out;
  EXPECT_EQ(again[0], "· goal resumed · tests pass · 4 turns");
  EXPECT_EQ(again[1], "· goal · turn 3 · met — it holds");
  EXPECT_EQ(again[2], "· goal met · 3 turns · 0 min");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_NE(requests[4].body.find("Trying again."), std::string::npos)
      << "the conversation goes on";
  EXPECT_NE(requests[4].body.find("[vexmoor goal, turn 3 of 4]"), std::string::npos);
}

// A goal that no setting and no flag gives a ceiling goes on, turn after judged
// turn (past the six idle turns that bring a push), until the judge finds it met.
TEST(PrintGoal, WithoutACeilingItRunsUntilMet) {
  constexpr int kNotYet = 8;
  for (const char* flags : {"--goal 'tests pass'", "--json --goal 'tests pass'"}) {
    SCOPED_TRACE(flags);
    ProgramRun run;
    test::ScriptedHttpServer server;
    for (int i = 0; i < kNotYet; ++i) {
      server.push(test::event_stream_answer(text_answer("Still red.\\nGOAL: done")));
      server.push(test::event_stream_answer(
          judged(R"({\"verdict\":\"not_yet\",\"reason\":\"a test still fails\"})")));
    }
    server.push(test::event_stream_answer(text_answer("All green.\\nGOAL: done")));
    server.push(test::event_stream_answer(judged(kJudgedMet)));
    const auto r = test::run_command(run.command(server.url("/chat/completions"), flags));
    EXPECT_EQ(r.status, 0) << r.out;
    const auto lines = goal_lines(r.out);
    ASSERT_EQ(lines.size(), kNotYet + 3u) << r.out;
    const bool json = std::string_view(flags).starts_with("--json");
    EXPECT_EQ(lines.front(), json ? lines.front() : "· goal set · tests pass · no ceiling");
    EXPECT_EQ(lines.back(), json ? lines.back() : "· goal met · 9 turns · 0 min") << r.out;
    if (json) {
      EXPECT_NE(lines.back().find(R"("state":"met","turn":9)"), std::string::npos) << lines.back();
    }
    EXPECT_EQ(server.requests().size(), 2u * (kNotYet + 1));
  }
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

// The check decides and the judge confirms; a failing check frames the next
// turn with its exit and last lines; goal.log keeps one line per turn.
TEST(PrintGoal, ACheckCommandWithTheJudgeAndTheGoalLog) {
  const std::string flags = "--yolo --json --goal 'done.txt exists' --check 'test -f done.txt'";
  const std::string write_call = R"({\"path\":\"done.txt\",\"content\":\"x\"})";
  {
    ProgramRun run;
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(tool_call_answer("write", write_call)));
    server.push(test::event_stream_answer(
        text_answer("HYPOTHESIS: writing it works\\nRESULT: wrote done.txt\\nGOAL: done")));
    server.push(test::event_stream_answer(judged(kJudgedMet)));
    const auto r = test::run_command(run.command(server.url("/chat/completions"), flags));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& l : lines_of(r.out)) {
      json::JsonCursor c(l);
      EXPECT_TRUE(json::json_skip_value(c)) << l;
    }
    const auto goal = goal_lines(r.out);
    ASSERT_EQ(goal.size(), 3u) << r.out;
    EXPECT_TRUE(goal[1].starts_with(
        R"({"type":"goal","state":"checked","turn":1,"verdict":"met","by":"judge",)"))
        << goal[1];
    EXPECT_NE(goal[1].find(R"("exit":0,"took_ms":)"), std::string::npos) << goal[1];
    EXPECT_TRUE(goal[2].starts_with(R"({"type":"goal","state":"met","turn":1,)")) << goal[2];
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].body.find("The check `test -f done.txt` exited 0."), std::string::npos);
    EXPECT_EQ(goal_log_text(run.home), "#1 writing it works → wrote done.txt · met\n");
  }
  {
    ProgramRun run;
    test::ScriptedHttpServer server;
    server.push(test::event_stream_answer(text_answer("Not yet.")));
    server.push(test::event_stream_answer(tool_call_answer("write", write_call)));
    server.push(test::event_stream_answer(text_answer("Now.\\nGOAL: done")));
    server.push(test::event_stream_answer(judged(kJudgedMet)));
    const auto r = test::run_command(run.command(server.url("/chat/completions"), flags));
    EXPECT_EQ(r.status, 0) << r.out;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[1].body.find("[vexmoor goal, turn 2]"), std::string::npos);
    EXPECT_NE(requests[1].body.find("Not met: `test -f done.txt` — exit 1."), std::string::npos)
        << requests[1].body;
    const auto log = goal_log_text(run.home);
    ASSERT_TRUE(log);
    // No hypothesis or result was given: their fields stay empty.
    EXPECT_TRUE(log->starts_with("#1  →  · `test -f done.txt` exit 1\n#2 ")) << *log;
    EXPECT_TRUE(log->ends_with(" · met\n")) << *log;
  }
}

// A check that crashes (killed by a signal) ran and failed: the goal goes on
// to the next turn, where the model is told it was killed; nobody paused it.
TEST(PrintGoal, ACheckKilledByASignalIsNotYet) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Not yet.")));
  server.push(test::event_stream_answer(
      tool_call_answer("write", R"({\"path\":\"done.txt\",\"content\":\"x\"})")));
  server.push(test::event_stream_answer(text_answer("Now.\\nGOAL: done")));
  server.push(test::event_stream_answer(judged(kJudgedMet)));
  const auto r = test::run_command(
      run.command(server.url("/chat/completions"),
                  "--yolo --goal 'done.txt exists' --check 'test -f done.txt || kill -SEGV $$'"));
  EXPECT_EQ(r.status, 0) << r.out;
  const auto lines = goal_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[1].starts_with(
      "· goal · turn 1 · not yet — `test -f done.txt || kill -SEGV $$`: killed · "))
      << lines[1];
  EXPECT_EQ(lines[3], "· goal met · 2 turns · 0 min");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].body.find("Not met: `test -f done.txt || kill -SEGV $$` — killed."),
            std::string::npos)
      << requests[1].body;
}

// Two answers with neither a call nor a `GOAL:` line push the model to
// change its approach instead of pausing the goal.
TEST(PrintGoal, OnlyTalkingIsPushed) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  const char* const not_yet = R"({\"verdict\":\"not_yet\",\"reason\":\"nothing was done\"})";
  for (const char* words : {"Let me think.", "Thinking more.", "Still thinking."}) {
    server.push(test::event_stream_answer(text_answer(words)));
    server.push(test::event_stream_answer(judged(not_yet)));
  }
  const auto r = test::run_command(
      run.command(server.url("/chat/completions"), "--goal 'tests pass' --goal-turns 3"));
  EXPECT_EQ(r.status, 3) << r.out;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[2].body.find("The goal is not moving"), std::string::npos);
  EXPECT_NE(requests[4].body.find("The goal is not moving (only talking"), std::string::npos)
      << requests[4].body;
}

// A provider that keeps answering 503: after the turn's own retries the goal
// waits before it goes on, and an interrupt during that wait ends the run at once.
TEST(PrintGoal, AnInterruptDuringTheGoalsWaitEndsTheRun) {
  ProgramRun run;
  test::ScriptedHttpServer server;
  for (int i = 0; i < 6; ++i)
    server.push(test::http_answer(503, R"({"error":{"message":"overloaded"}})",
                                  {{"Content-Type", "application/json"}, {"Retry-After", "0"}}));
  const std::string out_file = (run.project.path() / "out.jsonl").string();
  const std::string cmd = "cd '" + run.project.path().string() +
                          "' && DEEPSEEK_API_KEY=sk-test exec '" + test::program_path() +
                          "' --provider deepseek --url '" + server.url("/chat/completions") +
                          "' --json --goal 'tests pass' >'" + out_file + "' 2>/dev/null";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The sixth answer ends the turn's own retries; the goal then waits (its
  // output reaches the file when the program ends).
  ASSERT_TRUE(server.wait_for_requests(6, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  // The wait is 30 s; a loaded machine with sanitizers needs a few to exit.
  EXPECT_LT(took, std::chrono::seconds(10));
  const std::string out = test::read_file(out_file);
  EXPECT_NE(out.find(R"({"type":"retry","attempt":1,"of":3,"wait_ms":30000,)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("the goal waits, then goes on: "), std::string::npos) << out;
}

// The build tool stands in line for the machine's build slot: that time is
// reported apart and does not count toward goal_check_timeout.
TEST(PrintGoal, TimeInLineForTheBuildSlotIsNotCheckTime) {
  ProgramRun run;
  const auto bin = run.home.root() / "bin";
  const auto args = run.home.root() / "cargo-args";
  test::write_file(bin / "cargo",
                   "#!/bin/sh\necho \"$@\" > '" + args.string() +
                       "'\nprintf 'waiting for slot' > \"$VEXMOOR_STEP_STATUS\"\nsleep 5\n"
                       ": > \"$VEXMOOR_STEP_STATUS\"\nsleep 2\necho built\n");
  std::filesystem::permissions(bin / "cargo", std::filesystem::perms::owner_all);
  test::write_file(run.home.config_dir() / "settings.toml", "goal_check_timeout = 3\n");
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(text_answer("Ready.\\nGOAL: done")));
  server.push(test::event_stream_answer(judged(kJudgedMet)));
  const auto r =
      test::run_command("export PATH='" + bin.string() + "':\"$PATH\"; " +
                        run.command(server.url("/chat/completions"),
                                    "--json --goal 'ci passes' --check 'cargo xtask ci'"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::read_file(args), "xtask ci --wait\n");
  std::string checked;
  for (const auto& l : goal_lines(r.out))
    if (l.find(R"("state":"checked")") != std::string::npos) checked = l;
  ASSERT_FALSE(checked.empty()) << r.out;
  json::JsonCursor c(checked);
  int64_t took = -1, queued = -1;
  ASSERT_TRUE(json::json_begin_object(c));
  while (auto k = json::json_next_key(c).value_or(std::nullopt)) {
    if (k->text == "took_ms")
      took = json::json_read_i64(c).value_or(-1);
    else if (k->text == "queued_ms")
      queued = json::json_read_i64(c).value_or(-1);
    else
      ASSERT_TRUE(json::json_skip_value(c));
  }
  EXPECT_GE(queued, 4500) << checked;
  EXPECT_LE(queued, 9000) << checked;
  EXPECT_GE(took, 1500) << checked;
  EXPECT_LE(took, 4500) << checked;  // well under the time in line
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
