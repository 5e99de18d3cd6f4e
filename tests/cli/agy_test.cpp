// The Antigravity and Muse bridges end to end: the real program against the stand-ins
// `agy` and `muse` (tests/stubs/fake-agy, fake-muse) that play one turn of a scenario per
// start and log their command line, environment and what they were given.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

// `name` is "agy" or "muse": the stand-in, its variables and its log.
struct AgyRun {
  explicit AgyRun(std::string n = "agy") : name(std::move(n)) {}
  std::string name;
  test::TempHome home;
  test::TempDir project;
  std::string program = std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-" + name;
  std::filesystem::path scenario() const { return home.root() / "scenario.json"; }
  std::filesystem::path log() const { return home.root() / (name + ".log"); }
  test::CommandResult run(const std::string& scenario_json, const std::string& args,
                          const std::string& env = "") const {
    test::write_file(scenario(), scenario_json);
    std::string upper = name == "agy" ? "AGY" : "MUSE";
    return test::run_command(
        "cd '" + project.path().string() + "' && " + env + " VEXMOOR_" + upper + "='" + program +
        "' FAKE_" + upper + "_SCENARIO='" + scenario().string() + "' FAKE_" + upper + "_LOG='" +
        log().string() + "' ANTHROPIC_API_KEY=sk-a GEMINI_API_KEY=g-k MODEL_API_KEY=m-k '" +
        test::program_path() + "' " + args + " 2>'" + (home.root() / "err").string() + "'");
  }
  std::string err() const { return test::read_file(home.root() / "err"); }
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(log()));
    for (std::string l; std::getline(in, l);)
      if (l.find("\"start\": true") != std::string::npos) out.push_back(l);
    return out;
  }
  // No stand-in of this run is still alive.
  bool stand_ins_gone() const {
    std::istringstream in(test::read_file(log()));
    for (std::string l; std::getline(in, l);) {
      size_t at = l.find("\"pid\": ");
      if (at == std::string::npos) continue;
      const pid_t pid = std::stoi(l.substr(at + 7));
      if (::kill(pid, 0) == 0 &&
          test::read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") ==
              std::string::npos)
        return false;
    }
    return true;
  }
};

// Two prompts for `--rpc`, in a file of the run's home.
std::filesystem::path two_prompts(const AgyRun& r) {
  const auto input = r.home.root() / "rpc.in";
  test::write_file(
      input,
      R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"first question"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session.prompt","params":{"text":"second question"}})"
      "\n");
  return input;
}

constexpr std::string_view kToolTurn = R"({"turns":[[
  {"tool":{"name":"run_command","parameters":{"CommandLine":"ls -la"}}},
  {"text":"Hello"},
  {"result":{"status":"SUCCESS","usage":{"input_tokens":10,"output_tokens":5}}}]]})";

TEST(AgyRun, AnswersThroughTheStandIn) {
  AgyRun r;
  auto out = r.run(std::string(kToolTurn), "--model g1-high@antigravity -p hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(out.out, "Hello\n");
  const auto starts = r.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(
      starts[0].find(
          R"("argv": ["-p=", "--input-format", "stream-json", "--output-format", "stream-json", "--model", "g1", "--effort", "high"])"),
      std::string::npos)
      << starts[0];
  EXPECT_EQ(starts[0].find("ANTHROPIC_API_KEY"), std::string::npos);
  EXPECT_EQ(starts[0].find("GEMINI_API_KEY"), std::string::npos);
  EXPECT_NE(
      test::read_file(r.log()).find(
          R"("stdin": "{\"event\":\"user\",\"message\":{\"content\":\"hi\"}}\n", "rest": "")"),
      std::string::npos)
      << test::read_file(r.log());
}

TEST(AgyRun, JsonShowsTheToolStepAsThinkingAndTheUsage) {
  AgyRun r;
  auto out = r.run(std::string(kToolTurn), "--model g1-high@antigravity --json hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find("[agy: run_command ls -la]"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find(R"({"type":"text","text":"Hello"})"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find(R"("usage":{"input":10,"output":5,"cache_read":0,"cache_write":0})"),
            std::string::npos)
      << out.out;
}

// A subagent's log, announced as a "file://" address with an escaped space: its tool call
// shows as a thinking note.
TEST(AgyRun, SubagentLogToolCallShowsAsThinking) {
  AgyRun r;
  const std::string dir = (r.home.root() / "a b").string();
  auto out = r.run(
      R"({"turns":[[{"subagent":{"role":"r","uri":"file://)" + (r.home.root() / "a%20b").string() +
          R"(/log.jsonl"}},)"
          R"({"log":{"path":")" +
          dir +
          R"(/log.jsonl","text":"{\"type\":\"PLANNER_RESPONSE\",\"tool_calls\":[{\"name\":\"run_command\",\"args\":{\"CommandLine\":\"ls\"}}]}\n"}},)"
          R"({"text":"Hello"},{"result":{"status":"SUCCESS"}}]]})",
      "--model g1@antigravity --json hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find("[agy \u203a r: run_command ls]"), std::string::npos) << out.out;
}

// Runs one turn that ends without an answer and checks what the person is told: exit 1,
// the words, and no stand-in left behind.
void expect_no_answer(const std::string& name, const std::string& turn, const std::string& said,
                      const std::string& env = "") {
  SCOPED_TRACE(turn);
  AgyRun r(name);
  auto out = r.run(R"({"turns":[[)" + turn + "]]}",
                   name == "agy" ? "--model g1@antigravity -p hi" : "--model m@muse -p hi", env);
  EXPECT_EQ(out.status, 1) << out.out << r.err();
  EXPECT_NE((out.out + r.err()).find(said), std::string::npos) << out.out << r.err();
  // The program failed, not the way to the provider.
  EXPECT_EQ((out.out + r.err()).find("the provider is unreachable"), std::string::npos)
      << out.out << r.err();
  EXPECT_TRUE(r.stand_ins_gone());
}

// agy's end and what it said on standard error.
TEST(AgyRun, EndWithoutAnAnswerIsWordedWithItsStatus) {
  expect_no_answer("agy", R"({"stderr":"quota\n"},{"exit":2})",
                   "`agy` ended (exit status: 2) without an answer: quota");
  expect_no_answer("agy", R"({"exit":0})", "`agy` ended (exit status: 0) without an answer");
}

TEST(AgyRun, UnreadableLineAndFailureRecordEndTheTurn) {
  expect_no_answer("agy", R"({"raw":"{\"event\":"})",
                   "agy: a line that does not read as JSON (UnexpectedEnd");
  expect_no_answer("agy", R"({"result":{"status":"ERROR","error":" quota "}})", "agy: quota");
}

// A mute agy is stopped at the bound (shortened a hundredfold for the test build), and told
// so in the interface language.
TEST(AgyRun, MuteTurnEndsAtItsBound) {
  expect_no_answer("agy", R"({"mute":true})", "agy said nothing for 300 s; turn stopped",
                   "VEXMOOR_TEST_SILENCE_DIVISOR=100");
  expect_no_answer("agy", R"({"mute":true})", "agy молчал 300 с; ход остановлен",
                   "VEXMOOR_TEST_SILENCE_DIVISOR=100 VEXMOOR_LANG=ru");
}

// An `agy` still running after its answer is killed with its turn.
TEST(AgyRun, StandInAliveAfterItsResultIsKilled) {
  AgyRun r;
  auto out = r.run(R"({"turns":[[{"text":"Hello"},{"result":{"status":"SUCCESS"}},{"sleep":60}]]})",
                   "--model g1@antigravity -p hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(out.out, "Hello\n");
  EXPECT_TRUE(r.stand_ins_gone());
}

// Over JSON-RPC the second prompt continues agy's conversation: its id and the new message
// alone.
TEST(AgyRun, SecondPromptContinuesTheConversation) {
  AgyRun r;
  const auto input = two_prompts(r);
  auto out = r.run("{}", "--model g1@antigravity --rpc < '" + input.string() + "'");
  EXPECT_EQ(out.status, 0) << r.err();
  const auto starts = r.starts();
  ASSERT_EQ(starts.size(), 2u) << test::read_file(r.log());
  EXPECT_EQ(starts[0].find("--conversation"), std::string::npos);
  EXPECT_NE(starts[1].find(R"("--conversation", "conv-1"])"), std::string::npos) << starts[1];
  const std::string log = test::read_file(r.log());
  EXPECT_NE(log.find(R"({\"content\":\"second question\"})"), std::string::npos) << log;
}

TEST(MuseRun, AnswersThroughTheStandInWithThePromptInAPrivateFile) {
  AgyRun r("muse");
  auto out = r.run(R"({"turns":[[{"tool":"shell"},{"text":"Hello"},{"completed":true}]]})",
                   "--model m@muse --json hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find("[muse: shell]"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("Hello"), std::string::npos) << out.out;
  const auto starts = r.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find(R"("argv": ["exec", "--json", "--disable-reminders", "--model", "m", )"),
            std::string::npos)
      << starts[0];
  EXPECT_NE(starts[0].find(R"(, "--prompt-file", "/)"), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find(R"("prompt_mode": "0o600")"), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find(R"("prompt": "hi")"), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find(R"("MODEL_API_KEY": "m-k")"), std::string::npos);
  EXPECT_EQ(starts[0].find("ANTHROPIC_API_KEY"), std::string::npos);
  EXPECT_EQ(starts[0].find("GEMINI_API_KEY"), std::string::npos);
  // The prompt file is gone once the turn is over.
  const size_t at = starts[0].find(R"("prompt_file": ")") + 16;
  EXPECT_FALSE(std::filesystem::exists(starts[0].substr(at, starts[0].find('"', at) - at)));
}

// Without TMPDIR the prompt goes to this user's runtime directory, not the shared /tmp.
TEST(MuseRun, ThePromptFileFallsBackToTheRuntimeDirectory) {
  AgyRun r("muse");
  const auto runtime = r.home.root() / "runtime";
  std::filesystem::create_directories(runtime);
  auto out = r.run(R"({"turns":[[{"text":"Hello"},{"completed":true}]]})", "--model m@muse -p hi",
                   "TMPDIR= XDG_RUNTIME_DIR='" + runtime.string() + "'");
  ASSERT_EQ(out.status, 0) << r.err();
  const auto starts = r.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("\"prompt_file\": \"" + runtime.string() + "/vexmoor-muse-prompt-"),
            std::string::npos)
      << starts[0];
}

TEST(MuseRun, EndWithoutATerminalLineIsWordedWithItsStatus) {
  expect_no_answer("muse", R"({"stderr":"no sign-in\n"},{"exit":0})",
                   "ended (exit status: 0) without an answer: no sign-in");
}

TEST(MuseRun, FailedRunAndUnreadableLineEndTheTurn) {
  expect_no_answer("muse", R"({"ended":"failed","reason":"r"})", "muse: the run ended failed: r");
  expect_no_answer("muse", R"({"raw":"{"})",
                   "muse: a line that does not read as JSON (UnexpectedEnd at byte 1)");
}

// A copy of the stand-in without its interpreter line runs through bash.
TEST(MuseRun, ScriptWithoutInterpreterLineRunsThroughBash) {
  AgyRun r("muse");
  const std::string text = test::read_file(r.program);
  const auto copy = r.home.root() / "muse-copy";
  test::write_file(copy, text.substr(text.find('\n') + 1));
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  r.program = copy.string();
  auto out = r.run("{}", "--model m@muse -p hi");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(out.out, "Hello\n");
}

// The second prompt over JSON-RPC continues muse's session with the new message alone.
TEST(MuseRun, SecondPromptContinuesTheSession) {
  AgyRun r("muse");
  const auto input = two_prompts(r);
  auto out = r.run("{}", "--model m@muse --rpc < '" + input.string() + "'");
  EXPECT_EQ(out.status, 0) << r.err();
  const auto starts = r.starts();
  ASSERT_EQ(starts.size(), 2u) << test::read_file(r.log());
  EXPECT_EQ(starts[0].find("--session-id"), std::string::npos);
  EXPECT_NE(starts[1].find(R"("--session-id", "s-1", "--prompt-file")"), std::string::npos)
      << starts[1];
  EXPECT_NE(starts[1].find(R"("prompt": "second question")"), std::string::npos) << starts[1];
}

// Ctrl+C ends an agy or muse turn at once: exit 130, and neither the program nor the command
// it started is left.
TEST(OutsideAgentRun, InterruptEndsTheProgramAndItsCommands) {
  for (std::string name : {"agy", "muse"}) {
    SCOPED_TRACE(name);
    AgyRun r(name);
    test::write_file(r.scenario(), R"({"turns":[[{"run":["sleep","300"]},{"mute":true}]]})");
    const std::string upper = name == "agy" ? "AGY" : "MUSE";
    const auto script = r.home.root() / "interrupt.sh";
    test::write_file(
        script,
        "cd '" + r.project.path().string() + "'\nVEXMOOR_" + upper + "='" + r.program + "' FAKE_" +
            upper + "_SCENARIO='" + r.scenario().string() + "' FAKE_" + upper + "_LOG='" +
            r.log().string() + "' '" + test::program_path() + "' --model m@" +
            (name == "agy" ? "antigravity" : "muse") + " -p hi >/dev/null 2>'" +
            (r.home.root() / "err").string() +
            "' &\npid=$!\nfor i in $(seq 1 150); do grep -qF grandchild '" + r.log().string() +
            "' 2>/dev/null && break; sleep 0.1; done\nstart=$(date +%s.%N)\nkill -INT $pid\n"
            "wait $pid\nstatus=$?\nawk \"BEGIN{print $status, $(date +%s.%N) - $start}\"\n");
    auto out = test::run_command("sh '" + script.string() + "'");
    std::istringstream in(out.out);
    int status = -1;
    double seconds = -1;
    in >> status >> seconds;
    EXPECT_EQ(status, 130) << r.err();
    EXPECT_LT(seconds, 3.0);
    const std::string log = test::read_file(r.log());
    const size_t at = log.find("\"grandchild\": ");
    ASSERT_NE(at, std::string::npos) << log;
    const pid_t sleeper = std::atoi(log.c_str() + at + 14);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::kill(sleeper, 0) != 0 ||
             test::read_file("/proc/" + std::to_string(sleeper) + "/stat").find(") Z ") !=
                 std::string::npos;
      if (!gone) ::usleep(20000);
    }
    EXPECT_TRUE(gone) << "the command the program started is still running";
    if (!gone) ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(r.stand_ins_gone());
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
