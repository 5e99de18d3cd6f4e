// The Claude Code bridge end to end: the real program against a stand-in `claude`
// (tests/stubs/fake-claude) that plays a scenario of stream-json lines and logs what it
// was given: its command line and environment, the lines it read, the tool results.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "json/json.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

struct ClaudeRun {
  test::TempHome home;
  test::TempDir project;
  std::filesystem::path scenario() const { return home.root() / "scenario.json"; }
  std::filesystem::path log() const { return home.root() / "claude.log"; }
  // The program run with the stand-in; stderr kept in a file.
  test::CommandResult run(const std::string& scenario_json, const std::string& flags,
                          const std::string& env = "") const {
    test::write_file(scenario(), scenario_json);
    return test::run_command(
        "cd '" + project.path().string() + "' && " + env + " VEXMOOR_CLAUDE='" +
        std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude' FAKE_CLAUDE_SCENARIO='" +
        scenario().string() + "' FAKE_CLAUDE_LOG='" + log().string() +
        "' CLAUDE_CODE_OAUTH_TOKEN=tok ANTHROPIC_API_KEY=sk-a OPENAI_API_KEY=sk-o '" +
        test::program_path() + "' --provider claude-code --model m1 " + flags + " 2>'" +
        (home.root() / "err").string() + "'");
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
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1))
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
  EXPECT_NE(start.find(R"("argv": ["-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", "", "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{\"c\":{\"type\":\"sdk\",\"name\":\"c\",\"timeout\":2147483647}}}", "--setting-sources", "", "--disable-slash-commands", "--no-session-persistence", "--allowedTools", "mcp__c", "--permission-mode", "default", "--model", "m1"])"),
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
       "the provider answered 401: the account needs a sign-in \xE2\x80\x94 claude ended (exit "
       "status: 1): Not logged in",
       4},
  };
  for (const auto& c : cases) {
    ClaudeRun r;
    auto out = r.run(R"({"turns":[[{"line":{"type":"stream_event","event":{"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"m1","content":[],"usage":{"input_tokens":1,"output_tokens":1}}}}},)"
                     R"({"exit":1}]],"stderr":)" + c.stderr_lines + "}",
                     "-p hi");
    EXPECT_EQ(out.status, c.status);
    const std::string said = out.out + r.err();
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    // The tail is kept for the person in the work directory.
    EXPECT_FALSE(test::read_file(r.home.data_dir() / "claude-code" / "stderr").empty());
  }
}

// Ctrl+C mid-stream interrupts the child, which ends its turn with a result; the program
// ends with 130 and leaves no child behind.
TEST(ClaudeCodeRun, InterruptMidStreamEndsTheTurn) {
  ClaudeRun r;
  test::write_file(r.scenario(), R"({"turns":[[{"drip":true}]]})");
  const auto script = r.home.root() / "interrupt.sh";
  test::write_file(
      script,
      "cd '" + r.project.path().string() + "'\nVEXMOOR_CLAUDE='" + std::string(VX_SOURCE_DIR) +
          "/tests/stubs/fake-claude' FAKE_CLAUDE_SCENARIO='" + r.scenario().string() +
          "' FAKE_CLAUDE_LOG='" + r.log().string() + "' '" + test::program_path() +
          "' --provider claude-code --model m1 -p hi >/dev/null 2>'" +
          (r.home.root() / "err").string() +
          "' &\npid=$!\nfor i in $(seq 1 150); do grep -q dripping '" + r.log().string() +
          "' 2>/dev/null && break; sleep 0.1; done\nkill -INT $pid\nwait $pid\necho $?\n");
  auto out = test::run_command("sh '" + script.string() + "'");
  EXPECT_EQ(out.out, "130\n") << r.err();
  EXPECT_TRUE(r.logged(R"(\"subtype\":\"interrupt\")")) << test::read_file(r.log());
  // The stand-in is gone: its pid no longer answers.
  const std::string log = test::read_file(r.log());
  const size_t at = log.find("\"pid\": ");
  ASSERT_NE(at, std::string::npos);
  const int pid = std::atoi(log.c_str() + at + 7);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
}

TEST(ClaudeCodeRun, SignedOutAccountFailsWithoutAChild) {
  ClaudeRun r;
  auto out = r.run("{}", "-p hi", "VEXMOOR_CLAUDE_SIGNED_OUT=claude-code");
  EXPECT_EQ(out.status, 4);
  const std::string said = out.out + r.err();
  EXPECT_NE(said.find("Not logged in"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(r.log()));
}

// With the version note always on, a release other than the one "seen" last is noted once
// after a later request, and "seen" takes the new one.
TEST(ClaudeCodeRun, NewReleaseIsNotedAfterALaterRequest) {
  ClaudeRun r;
  test::write_file(r.project.path() / "README.md", "hello\n");
  test::write_file(r.home.config_dir() / "settings.toml", "claude_code_version_note = \"always\"\n");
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

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
