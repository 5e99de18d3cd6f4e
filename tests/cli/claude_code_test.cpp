// The Claude Code bridge end to end: the real program against a stand-in `claude`
// (tests/stubs/fake-claude) that plays a scenario of stream-json lines and logs what it
// was given: its command line and environment, the lines it read, the tool results.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "json/json.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

struct ClaudeRun {
  test::TempHome home;
  test::TempDir project;
  std::string program = std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude";
  std::filesystem::path scenario() const { return home.root() / "scenario.json"; }
  std::filesystem::path log() const { return home.root() / "claude.log"; }
  // The program run with the stand-in; stderr kept in a file.
  test::CommandResult run(const std::string& scenario_json, const std::string& flags,
                          const std::string& env = "") const {
    return command(scenario_json, "--provider claude-code --model m1 " + flags, env);
  }
  test::CommandResult command(const std::string& scenario_json, const std::string& args,
                              const std::string& env = "") const {
    test::write_file(scenario(), scenario_json);
    return test::run_command(
        "cd '" + project.path().string() + "' && " + env + " VEXMOOR_CLAUDE='" + program +
        "' FAKE_CLAUDE_SCENARIO='" + scenario().string() + "' FAKE_CLAUDE_LOG='" + log().string() +
        "' CLAUDE_CODE_OAUTH_TOKEN=tok ANTHROPIC_API_KEY=sk-a OPENAI_API_KEY=sk-o '" +
        test::program_path() + "' " + args + " 2>'" + (home.root() / "err").string() + "'");
  }
  std::string err() const { return test::read_file(home.root() / "err"); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(log()));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool logged(std::string_view needle) const {
    return test::read_file(log()).find(needle) != std::string::npos;
  }
};

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

constexpr std::string_view kReadScenario = R"({"turns":[[
  {"tool":{"name":"mcp__c__read","id":"toolu_1","input":{"path":"README.md"}}},
  {"text":"It says hello."}]]})";

TEST(ClaudeCodeRun, TurnCallsOurReadThroughTheToolServer) {
  ClaudeRun r;
  test::write_file(r.project.path() / "README.md", "hello from the readme\n");
  auto out = r.run(std::string(kReadScenario), "-p 'what is in README.md?'");
  ASSERT_EQ(out.status, 0) << out.out << r.err();
  EXPECT_EQ(out.out, "It says hello.\n");
  const auto lines = r.log_lines();
  ASSERT_FALSE(lines.empty());
  // One child: its command line, environment and descriptors.
  const std::string& start = lines.front();
  EXPECT_EQ(count_of(test::read_file(r.log()), "\"start\": true"), 1u);
  EXPECT_NE(
      start.find(
          R"("argv": ["-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", "", "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{\"c\":{\"type\":\"sdk\",\"name\":\"c\",\"timeout\":2147483647}}}", "--setting-sources", "", "--disable-slash-commands", "--no-session-persistence", "--allowedTools", "mcp__c", "--permission-mode", "default", "--model", "m1"])"),
      std::string::npos)
      << start;
  EXPECT_EQ(count_of(start, R"("DISABLE_)") + count_of(start, R"("CLAUDE_CODE_DISABLE_)"), 20u)
      << start;
  EXPECT_NE(start.find(R"("fds": [0, 1, 2])"), std::string::npos) << start;
  EXPECT_NE(start.find(R"("CLAUDE_CODE_OAUTH_TOKEN": "tok")"), std::string::npos);
  EXPECT_EQ(start.find("ANTHROPIC_API_KEY"), std::string::npos);
  EXPECT_EQ(start.find("OPENAI_API_KEY"), std::string::npos);
  // What it read: initialize, the effort request "q1", one user line.
  const std::string log = test::read_file(r.log());
  EXPECT_EQ(count_of(log, R"(\"subtype\":\"initialize\")"), 1u);
  EXPECT_NE(log.find(R"(\"request_id\":\"q1\",\"request\":{\"subtype\":\"apply_flag_settings\")"),
            std::string::npos);
  EXPECT_EQ(count_of(log, R"({\"type\":\"user\")"), 1u);
  EXPECT_TRUE(r.logged(R"(\"isError\":false)"));
  EXPECT_TRUE(r.logged("hello from the readme"));
  // The permission question for our own tool is allowed with its input unchanged.
  EXPECT_TRUE(r.logged(R"("behavior": "allow", "updatedInput": {"path": "README.md"})"));
}

TEST(ClaudeCodeRun, JsonEventsNameOurToolWithoutThePrefix) {
  ClaudeRun r;
  test::write_file(r.project.path() / "README.md", "hello\n");
  auto out = r.run(std::string(kReadScenario), "--json 'what is in README.md?'");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find(R"("type":"tool_start")"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find(R"("name":"read")"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("mcp__c__"), std::string::npos) << out.out;
}

// The `--json` lines of a turn through the bridge are those of the same turn over HTTP:
// the events, the tool call and its result, everything but the figures that only say how
// the provider counted (usage, time, which model served).
TEST(ClaudeCodeRun, JsonLinesEqualTheSameTurnOverHttp) {
  ClaudeRun r;
  test::write_file(r.project.path() / "README.md", "hello\n");
  auto bridged = r.run(std::string(kReadScenario), "--no-session --json 'what is in README.md?'");
  ASSERT_EQ(bridged.status, 0) << r.err();

  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"path":"README.md"})", "read", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"It says hello.", "", ""}})));
  auto direct = test::run_command(
      "cd '" + r.project.path().string() + "' && ANTHROPIC_API_KEY=sk-t '" + test::program_path() +
      "' --provider anthropic --url '" + server.url("/v1/messages") + "' --model m1 --no-session " +
      "--json 'what is in README.md?' 2>/dev/null");
  ASSERT_EQ(direct.status, 0) << direct.out;

  auto normal = [&](const std::string& lines, const char* name) {
    const auto file = r.home.root() / name;
    test::write_file(file, lines);
    return test::run_command(
               "jq -c 'del(.usage, .ms, .by, .input, .output, .thinking, .cost, "
               ".cost_partial)' '" +
               file.string() + "'")
        .out;
  };
  const std::string want = normal(direct.out, "direct.jsonl");
  EXPECT_NE(want.find(R"("name":"read")"), std::string::npos) << want;
  EXPECT_EQ(normal(bridged.out, "bridged.jsonl"), want) << bridged.out << direct.out;
}

// `--effort` reaches the child as its effort level whatever the model is called: a full
// Claude name, an alias the catalogue does not know, or a name the bridge passes through.
TEST(ClaudeCodeRun, EffortReachesTheChildForEveryModelName) {
  struct Case {
    const char* model;
    const char* effort;
    const char* told;
  };
  for (const Case& c : {Case{"opus", "high", "high"}, Case{"sonnet", "medium", "medium"},
                        Case{"claude-opus-4-8", "max", "max"}, Case{"m1", "high", "high"},
                        Case{"opus", "off", "low"}}) {
    ClaudeRun r;
    auto out = r.command(
        R"({"turns":[[{"text":"hello"}]]})",
        fmt::format("--provider claude-code --model {} --effort {} -p hi", c.model, c.effort));
    ASSERT_EQ(out.status, 0) << c.model << " " << r.err();
    const std::string log = test::read_file(r.log());
    EXPECT_EQ(count_of(log, R"(\"effortLevel\")"), 1u) << c.model << " " << log;
    EXPECT_NE(log.find(fmt::format(R"(\"effortLevel\":\"{}\")", c.told)), std::string::npos)
        << c.model << " " << c.effort << " " << log;
  }
}

// A call our permission engine refuses reaches the child as an error result, and the
// command never runs.
TEST(ClaudeCodeRun, RefusedToolIsAnErrorResult) {
  ClaudeRun r;
  auto out = r.run(R"({"turns":[[
    {"tool":{"name":"mcp__c__bash","id":"toolu_1","input":{"command":"touch x"}}},
    {"text":"Could not."}]]})",
                   "-p --permission ask 'make x'");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_FALSE(std::filesystem::exists(r.project.path() / "x"));
  EXPECT_TRUE(r.logged(R"(\"isError\":true)"));
}

// A child asking to run anything but the tools we offered ends the turn unanswered.
TEST(ClaudeCodeRun, PermissionForAToolNotOfferedEndsTheTurn) {
  ClaudeRun r;
  auto out = r.run(R"({"turns":[[
    {"tool":{"name":"Bash","id":"toolu_1","input":{"command":"touch x"}}}]]})",
                   "-p 'make x'");
  EXPECT_NE(out.status, 0);
  const std::string said = out.out + r.err();
  EXPECT_NE(said.find("claude asked to run `Bash`, a tool vexmoor did not offer it"),
            std::string::npos)
      << said;
  EXPECT_FALSE(r.logged("\"permission\""));
}

TEST(ClaudeCodeRun, ChildEndWordsItsExitAndStderr) {
  struct Case {
    std::string stderr_lines;
    std::string expected;
    int status;
  };
  const Case cases[] = {
      {R"(["A","B"])", "claude ended (exit status: 1): A \xC2\xB7 B", 1},
      {R"(["Not logged in"])",
       "the account needs a sign-in \xE2\x80\x94 claude ended (exit status: 1): Not logged in", 4},
  };
  for (const auto& c : cases) {
    ClaudeRun r;
    auto out = r.run(
        R"({"turns":[[{"line":{"type":"stream_event","event":{"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"m1","content":[],"usage":{"input_tokens":1,"output_tokens":1}}}}},)"
        R"({"exit":1}]],"stderr":)" +
            c.stderr_lines + "}",
        "-p hi");
    EXPECT_EQ(out.status, c.status);
    const std::string said = out.out + r.err();
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    // The child ended: nothing says the provider could not be reached, or answered.
    EXPECT_EQ(said.find("the provider is unreachable"), std::string::npos) << said;
    EXPECT_EQ(said.find("the provider answered"), std::string::npos) << said;
    // The tail is kept for the person in the work directory.
    EXPECT_FALSE(test::read_file(r.home.data_dir() / "claude-code" / "stderr").empty());
  }
}

// A `claude` older than the pinned release is named once on every road, and a child that
// ended is said as it ended, the same over JSON-RPC as in -p: never an unreachable provider.
TEST(ClaudeCodeRun, EveryRoadWordsAFailureOfTheProgramAlike) {
  constexpr std::string_view kOld =
      "claude 2.1.276 is older than vexmoor needs (2.1.277): "
      "`claude update`";
  const auto input = [](const ClaudeRun& r) {
    const auto path = r.home.root() / "rpc.in";
    test::write_file(path,
                     R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"hi"}})"
                     "\n");
    return "--rpc < '" + path.string() + "'";
  };
  for (const char* road : {"-p", "--json", "--rpc"}) {
    ClaudeRun r;
    const std::string flags =
        road == std::string_view("--rpc") ? input(r) : road + std::string(" hi");
    auto out = r.run(R"({"version":"2.1.276","turns":[[{"text":"Hi."}]]})", flags);
    const std::string said = out.out + r.err();
    EXPECT_EQ(count_of(said, kOld), 1u) << road << ": " << said;
    EXPECT_EQ(said.find("Hi."), std::string::npos) << road << ": " << said;
  }
  const std::string ended = "claude ended (exit status: 1): A \xC2\xB7 B";
  for (const char* road : {"-p", "--json", "--rpc"}) {
    ClaudeRun r;
    const std::string flags =
        road == std::string_view("--rpc") ? input(r) : road + std::string(" hi");
    auto out = r.run(R"({"turns":[[{"exit":1}]],"stderr":["A","B"]})", flags);
    const std::string said = out.out + r.err();
    EXPECT_NE(said.find(ended), std::string::npos) << road << ": " << said;
    EXPECT_EQ(said.find("unreachable"), std::string::npos) << road << ": " << said;
  }
}

// The pid of the first stand-in the log names, and whether it is gone (waiting a little).
bool stand_in_gone(const ClaudeRun& r) {
  const std::string log = test::read_file(r.log());
  const size_t at = log.find("\"pid\": ");
  if (at == std::string::npos) return false;
  const int pid = std::atoi(log.c_str() + at + 7);
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    ::usleep(20000);
  }
  return false;
}

// No process started for this run's stand-in is left (waiting a little): found by the log
// path in its environment, so that a child killed before it could log counts too.
bool no_stand_in_left(const ClaudeRun& r) {
  const std::string mark = "FAKE_CLAUDE_LOG=" + r.log().string();
  for (int i = 0; i < 100; ++i) {
    bool found = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string env = test::read_file(e.path() / "environ");
      if (env.find(mark) == std::string::npos) continue;
      if (test::read_file(e.path() / "stat").find(") Z ") != std::string::npos) continue;
      found = true;
      break;
    }
    if (!found) return true;
    ::usleep(20000);
  }
  return false;
}

// Runs `-p hi` against the scenario, waits until the log holds `ready`, then sends Ctrl+C
// `presses` times half a second apart; gives the exit status and the seconds from the first
// Ctrl+C to the end.
std::pair<int, double> interrupted_run(ClaudeRun& r, std::string_view scenario,
                                       std::string_view ready, int presses) {
  test::write_file(r.scenario(), scenario);
  const auto script = r.home.root() / "interrupt.sh";
  std::string kills = "kill -INT $pid\n";
  for (int i = 1; i < presses; ++i) kills += "sleep 0.5\nkill -INT $pid\n";
  test::write_file(
      script,
      "cd '" + r.project.path().string() + "'\nVEXMOOR_CLAUDE='" + std::string(VX_SOURCE_DIR) +
          "/tests/stubs/fake-claude' FAKE_CLAUDE_SCENARIO='" + r.scenario().string() +
          "' FAKE_CLAUDE_LOG='" + r.log().string() + "' '" + test::program_path() +
          "' --provider claude-code --model m1 -p hi >/dev/null 2>'" +
          (r.home.root() / "err").string() + "' &\npid=$!\nfor i in $(seq 1 150); do grep -qF '" +
          std::string(ready) + "' '" + r.log().string() +
          "' 2>/dev/null && break; sleep 0.1; done\nsleep 0.2\nstart=$(date +%s.%N)\n" + kills +
          "wait $pid\nstatus=$?\nawk \"BEGIN{print $status, $(date +%s.%N) - $start}\"\n");
  auto out = test::run_command("sh '" + script.string() + "'");
  std::istringstream in(out.out);
  int status = -1;
  double seconds = -1;
  in >> status >> seconds;
  return {status, seconds};
}

// Ctrl+C mid-stream interrupts the child, which ends its turn with a result; the program
// ends with 130 and leaves no child behind.
TEST(ClaudeCodeRun, InterruptMidStreamEndsTheTurn) {
  ClaudeRun r;
  auto [status, seconds] = interrupted_run(r, R"({"turns":[[{"drip":true}]]})", "dripping", 1);
  EXPECT_EQ(status, 130) << r.err();
  EXPECT_TRUE(r.logged(R"(\"subtype\":\"interrupt\")")) << test::read_file(r.log());
  EXPECT_TRUE(stand_in_gone(r));
}

// A child that says nothing more after Ctrl+C is killed once the grace of 5 s has passed;
// it is not left behind.
TEST(ClaudeCodeRun, MuteChildIsEndedAfterTheCancelGrace) {
  ClaudeRun r;
  auto [status, seconds] =
      interrupted_run(r, R"({"turns":[[{"mute":true}]]})", R"(\"type\":\"user\")", 1);
  EXPECT_EQ(status, 130) << r.err();
  EXPECT_GE(seconds, 4.5);
  EXPECT_TRUE(stand_in_gone(r));
}

// A second Ctrl+C ends the program at once, and the mute child with it.
TEST(ClaudeCodeRun, SecondInterruptEndsAtOnce) {
  ClaudeRun r;
  auto [status, seconds] =
      interrupted_run(r, R"({"turns":[[{"mute":true}]]})", R"(\"type\":\"user\")", 2);
  EXPECT_EQ(status, 130) << r.err();
  EXPECT_LT(seconds, 4.0);
  EXPECT_TRUE(stand_in_gone(r));
}

TEST(ClaudeCodeRun, SignedOutAccountFailsWithoutAChild) {
  ClaudeRun r;
  auto out = r.run("{}", "-p hi", "VEXMOOR_CLAUDE_SIGNED_OUT=claude-code");
  EXPECT_EQ(out.status, 4);
  const std::string said = out.out + r.err();
  EXPECT_NE(said.find("Not logged in"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(r.log()));
}

// claude's failures are worded by what claude said, naming no HTTP status it never got: a
// refused key ends the run, a 429 is retried on a fresh child, which answers.
TEST(ClaudeCodeRun, FailuresAreWordedByWhatClaudeSaid) {
  constexpr std::string_view kResult =
      R"({"line":{"type":"result","subtype":"error_during_execution","is_error":true,)";
  {
    ClaudeRun r;
    auto out = r.run(R"({"turns":[[)" + std::string(kResult) +
                         R"("result":"Invalid API key \u00b7 Fix external API key"}}]]})",
                     "-p hi");
    const std::string said = out.out + r.err();
    EXPECT_EQ(out.status, 1) << said;
    EXPECT_NE(said.find("error: the credential cannot be used \u2014 claude: Invalid API key "
                        "\u00b7 Fix external API key"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("answered"), std::string::npos) << said;
  }
  {
    // The same words answer a prompt over JSON-RPC, not an unreachable provider's.
    ClaudeRun r;
    const auto input = r.home.root() / "rpc.in";
    test::write_file(input,
                     R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"hi"}})"
                     "\n");
    auto out = r.run(R"({"turns":[[)" + std::string(kResult) +
                         R"("result":"Invalid API key \u00b7 Fix external API key"}}]]})",
                     "--rpc < '" + input.string() + "'");
    EXPECT_NE(out.out.find("\"message\":\"the credential cannot be used \u2014 claude: Invalid "
                           "API key \u00b7 Fix external API key"),
              std::string::npos)
        << out.out;
    EXPECT_EQ(out.out.find("answered"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("unreachable"), std::string::npos) << out.out;
  }
  {
    ClaudeRun r;
    auto out =
        r.run(R"({"turns":[[)" + std::string(kResult) +
                  R"("api_error_status":429,"result":"API Error: 429 Too many requests"}}]],)"
                  R"("later_turns":[[{"text":"Recovered."}]]})",
              "--json hi");
    EXPECT_EQ(out.status, 0) << r.err();
    EXPECT_NE(out.out.find("\"why\":\"the service is busy for now \u2014 claude: API Error: 429 "
                           "Too many requests\""),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("Recovered."), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("answered"), std::string::npos) << out.out;
  }
}

// With the version note always on, a release other than the one "seen" last is noted once
// after a later request, and "seen" takes the new one.
TEST(ClaudeCodeRun, NewReleaseIsNotedAfterALaterRequest) {
  ClaudeRun r;
  test::write_file(r.project.path() / "README.md", "hello\n");
  test::write_file(r.home.config_dir() / "settings.toml",
                   "claude_code_version_note = \"always\"\n");
  test::write_file(r.home.data_dir() / "claude-code" / "seen", "2.1.277\n");
  auto out = r.run(R"({"version":"2.1.283","turns":[[
    {"tool":{"name":"mcp__c__read","id":"toolu_1","input":{"path":"README.md"}}},
    {"text":"It says hello."}]]})",
                   "--json 'what is in README.md?'");
  ASSERT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(count_of(out.out, R"j({"type":"harness","text":"claude 2.1.283 (was 2.1.277)"})j"), 1u)
      << out.out;
  EXPECT_EQ(test::read_file(r.home.data_dir() / "claude-code" / "seen"), "2.1.283\n");
}

// A one-shot run with a single request notes the new release itself, on standard error for
// -p and as a harness event for --json; the next run, on the release now seen, says nothing.
TEST(ClaudeCodeRun, OneRequestRunNotesTheNewRelease) {
  constexpr std::string_view kNote = "claude 2.1.283 (was 2.1.277)";
  for (const bool json : {false, true}) {
    ClaudeRun r;
    test::write_file(r.home.config_dir() / "settings.toml",
                     "claude_code_version_note = \"always\"\n");
    test::write_file(r.home.data_dir() / "claude-code" / "seen", "2.1.277\n");
    const std::string scenario = R"({"version":"2.1.283","turns":[[{"text":"Hi."}]]})";
    const std::string flags = json ? "--json hi" : "-p hi";
    auto first = r.run(scenario, flags);
    ASSERT_EQ(first.status, 0) << r.err();
    if (json) {
      EXPECT_EQ(count_of(first.out, R"({"type":"harness","text":")" + std::string(kNote) + "\"}"),
                1u)
          << first.out;
    } else {
      EXPECT_EQ(first.out, "Hi.\n");
      EXPECT_EQ(count_of(r.err(), kNote), 1u) << r.err();
    }
    EXPECT_EQ(test::read_file(r.home.data_dir() / "claude-code" / "seen"), "2.1.283\n");
    auto second = r.run(scenario, flags);
    ASSERT_EQ(second.status, 0) << r.err();
    EXPECT_EQ((second.out + r.err()).find("(was "), std::string::npos) << second.out << r.err();
  }
}

// An error result that names the rate limit moves the turn along the fallback chain to the
// next account, which answers.
TEST(ClaudeCodeRun, RateLimitedResultFallsBackAlongTheChain) {
  ClaudeRun r;
  test::ScriptedHttpServer spare;
  spare.push(test::event_stream_answer(
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"Spare here."},"finish_reason":null}]})"
      "\n\n"
      R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
      "\n\ndata: [DONE]\n\n"));
  test::write_file(
      r.home.config_dir() / "auth.json",
      R"({"providers":{"custom/spare":{"type":"api-key","key":"k","api":"openai","base":")" +
          spare.url("/v1") + R"("}}})");
  test::write_file(r.home.config_dir() / "settings.toml",
                   "fallback = [\"spare-model@custom/spare\"]\n");
  auto out = r.run(R"({"turns":[[
    {"line":{"type":"assistant","error":"rate_limit","message":{"content":[]}}},
    {"line":{"type":"result","subtype":"error_during_execution","is_error":true,"result":"You've hit your limit"}}]]})",
                   "-p hi");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(out.out, "Spare here.\n") << r.err();
  ASSERT_EQ(spare.requests().size(), 1u);
  EXPECT_NE(spare.requests()[0].body.find("spare-model"), std::string::npos);
}

// Over JSON-RPC one child serves both prompts: it is initialized once and the second prompt
// sends only its own message. The window a result names lands in the catalogue.
TEST(ClaudeCodeRun, RpcPromptsShareOneChild) {
  ClaudeRun r;
  const auto input = r.home.root() / "rpc.in";
  test::write_file(
      input,
      R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"first question"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session.prompt","params":{"text":"second question"}})"
      "\n");
  auto out = r.run(R"({"turns":[[{"text":"One.","modelUsage":{"m1[1m]":{"contextWindow":1000000}}}],
                               [{"text":"Two."}]]})",
                   "--rpc < '" + input.string() + "'");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find(R"("id":1,"result":{"text":"One.")"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find(R"("id":2,"result":{"text":"Two.")"), std::string::npos) << out.out;
  const std::string log = test::read_file(r.log());
  EXPECT_EQ(count_of(log, "\"start\": true"), 1u) << log;
  EXPECT_EQ(count_of(log, R"(\"subtype\":\"initialize\")"), 1u);
  const auto lines = r.log_lines();
  std::vector<std::string> users;
  for (const auto& l : lines)
    if (l.find(R"({\"type\":\"user\")") != std::string::npos) users.push_back(l);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_NE(users[1].find("second question"), std::string::npos);
  EXPECT_EQ(users[1].find("first question"), std::string::npos) << users[1];
  const std::string models = test::read_file(r.home.config_dir() / "models.toml");
  EXPECT_NE(models.find("1000000"), std::string::npos) << models;
}

// A child that ends right after its answer, while the next prompt is already on its way:
// the message it never read goes to a fresh child with the conversation so far, as it does
// when the child was gone before the message was written.
TEST(ClaudeCodeRun, AChildThatEndsAfterItsAnswerIsReplacedForTheNextPrompt) {
  ClaudeRun r;
  const auto input = r.home.root() / "rpc.in";
  test::write_file(
      input,
      R"({"jsonrpc":"2.0","id":1,"method":"session.prompt","params":{"text":"first question"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session.prompt","params":{"text":"second question"}})"
      "\n");
  auto out = r.run(R"({"turns":[[{"text":"One."},{"sleep":0.5},{"exit":0}]],
                      "later_turns":[[{"text":"Two."}]]})",
                   "--rpc < '" + input.string() + "'");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find(R"("id":1,"result":{"text":"One.")"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find(R"("id":2,"result":{"text":"Two.")"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("is it signed in"), std::string::npos) << out.out;
  const std::string log = test::read_file(r.log());
  EXPECT_EQ(count_of(log, "\"start\": true"), 2u) << log;
  // The fresh child was handed the first exchange with the new message.
  const auto lines = r.log_lines();
  std::vector<std::string> users;
  for (const auto& l : lines)
    if (l.find(R"({\"type\":\"user\")") != std::string::npos) users.push_back(l);
  ASSERT_GE(users.size(), 2u) << log;
  EXPECT_NE(users.back().find("second question"), std::string::npos) << log;
  EXPECT_GE(count_of(log, "first question"), 2u) << log;
}

// auth balance asks a child of its own for the account's windows.
TEST(ClaudeCodeRun, AuthBalanceShowsTheWindows) {
  ClaudeRun r;
  auto out = r.command(
      R"({"usage":{"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":0.25,"resetsAt":4102444800},"seven_day":{"utilization":0.5}}}})",
      "auth balance claude-code");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find("5h"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("7d"), std::string::npos) << out.out;
  EXPECT_TRUE(r.logged(R"(\"subtype\":\"get_usage\")"));
  auto none = r.command(R"({"usage":{"rate_limits_available":false,"subscription_type":"max"}})",
                        "auth balance claude-code");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE((none.out + r.err()).find("gave no windows this time"), std::string::npos)
      << none.out << r.err();
}

// auth models asks a child of its own for its list and keeps it in the cache, a JSON file
// that jq reads back.
TEST(ClaudeCodeRun, AuthModelsWritesTheCache) {
  ClaudeRun r;
  auto out = r.command(
      R"({"init":{"account":{"email":"a@example.com","subscriptionType":"max","tokenSource":"claude.ai"},
    "models":[{"value":"m1","displayName":"M1","description":"first"},{"value":"m2","displayName":"M2","description":"second"}]}})",
      "auth models claude-code");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_NE(out.out.find("m2"), std::string::npos) << out.out;
  const auto cache = r.home.config_dir() / "claude-models" / "636c617564652d636f6465.json";
  auto values = test::run_command("jq -r '[.. | objects | .value? // empty] | join(\",\")' '" +
                                  cache.string() + "'");
  EXPECT_EQ(values.out, "m1,m2\n") << test::read_file(cache);
}

// The stand-in whose side of the tool server is the MCP SDK's Client (tests/peers/claude):
// the SDK lists our tools and takes a refused call's answer as a valid tool result.
TEST(ClaudeCodeRun, SdkClientListsOurToolsAndReadsARefusal) {
  if (test::run_command("command -v node >/dev/null").status != 0)
    GTEST_SKIP() << "node is not installed: the MCP SDK peer cannot run";
  ClaudeRun r;
  r.program = std::string(VX_SOURCE_DIR) + "/tests/peers/claude/fake-claude-mcp.mjs";
  auto out =
      r.run(R"({"call":{"name":"bash","arguments":{"command":"touch x"}},"text":"Could not."})",
            "-p --permission ask 'make x'");
  EXPECT_EQ(out.status, 0) << r.err() << test::read_file(r.log());
  EXPECT_EQ(out.out, "Could not.\n");
  EXPECT_FALSE(std::filesystem::exists(r.project.path() / "x"));
  const std::string log = test::read_file(r.log());
  EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
  size_t tools = log.find(R"({"tools":[)");
  ASSERT_NE(tools, std::string::npos) << log;
  const std::string listed = log.substr(tools, log.find('\n', tools) - tools);
  EXPECT_NE(listed.find(R"("bash")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("read")"), std::string::npos) << listed;
  EXPECT_NE(log.find(R"("isError":true)"), std::string::npos) << log;
}

// What a child may write that does not fit the protocol, all in one turn: the turn passes
// over what it cannot use, answers an unknown request with an empty answer, and still ends
// with the answer that follows, without hanging.
TEST(ClaudeCodeRun, LinesThatDoNotFitArePassedOver) {
  ClaudeRun r;
  auto out = r.run(R"({"turns":[[
    {"raw":""},
    {"raw":"plain words, no JSON"},
    {"big":8388608},
    {"raw":"{\"type\":\"stream_event\",\"event\":{\"type\":"},
    {"raw":"{\"type\":\"result\",\"is_error\":tru"},
    {"raw":"{\"type\":5}"},
    {"line":{"type":"control_response","response":{"subtype":"success","request_id":"q99","response":{}}}},
    {"ask":{"subtype":"no_such_request"}},
    {"text":"Fine."}]]})",
                   "-p hi");
  EXPECT_EQ(out.status, 0) << r.err();
  EXPECT_EQ(out.out, "Fine.\n");
  EXPECT_TRUE(r.logged(R"("asked": {"subtype": "success", "request_id": "ask-1", "response": {}})"))
      << test::read_file(r.log());
}

// A result whose usage names two models that both contain the model's name teaches no
// context window; 129 models in the `initialize` answer are no list at all.
TEST(ClaudeCodeRun, AmbiguousWindowAndOverlongModelListAreNotKept) {
  ClaudeRun r;
  auto out = r.run(
      R"({"turns":[[{"text":"Fine.","modelUsage":{"m1-a":{"contextWindow":500000},"m1-b":{"contextWindow":600000}}}]]})",
      "-p hi");
  EXPECT_EQ(out.status, 0) << r.err();
  const auto models = r.home.config_dir() / "models.toml";
  if (std::filesystem::exists(models)) {
    EXPECT_EQ(test::read_file(models).find("00000"), std::string::npos) << test::read_file(models);
  }

  std::string list;
  for (int i = 0; i < 129; ++i)
    list += std::string(i ? "," : "") + R"({"value":"m)" + std::to_string(i) +
            R"(","displayName":"M","description":"d"})";
  auto listed = r.command(
      R"({"init":{"account":{"email":"a@example.com","subscriptionType":"max","tokenSource":"claude.ai"},"models":[)" +
          list + "]}}",
      "auth models claude-code");
  EXPECT_EQ(listed.out.find("m128"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(0 in all)"), std::string::npos) << listed.out;
  EXPECT_FALSE(std::filesystem::exists(r.home.config_dir() / "claude-models" /
                                       "636c617564652d636f6465.json"));
}

// The watchdog's silences, shortened for the test build (VEXMOOR_TEST_SILENCE_DIVISOR): the
// words still name the bounds of 20 s and 300 s.
TEST(ClaudeCodeRun, UsageQueryOfAMuteChildEndsAtItsBound) {
  ClaudeRun r;
  auto balance = r.command(R"({"usage_mute":true})", "auth balance claude-code",
                           "VEXMOOR_TEST_SILENCE_DIVISOR=10");
  EXPECT_EQ(balance.status, 1);
  EXPECT_NE((balance.out + r.err()).find("claude said nothing for 20 s"), std::string::npos)
      << balance.out << r.err();
  EXPECT_TRUE(no_stand_in_left(r));
}

// A turn whose child goes mute is ended at the turn's bound of 300 s (a hundredth of it in
// this build), the words naming the real bound, and the child does not outlive it. A child
// mute from its `initialize` on ends the turn the same way: no second child is started in
// its place, where nothing would watch it.
TEST(ClaudeCodeRun, MuteTurnEndsAtItsBound) {
  for (const char* scenario : {R"({"turns":[[{"mute":true}],[{"mute":true}]]})",
                               R"({"init_mute":true,"turns":[[{"mute":true}]]})"}) {
    ClaudeRun r;
    auto out = r.run(scenario, "-p hi", "VEXMOOR_TEST_SILENCE_DIVISOR=100");
    EXPECT_NE(out.status, 0) << scenario;
    EXPECT_NE((out.out + r.err()).find("claude said nothing for 300 s"), std::string::npos)
        << scenario << out.out << r.err();
    EXPECT_TRUE(no_stand_in_left(r)) << scenario;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
