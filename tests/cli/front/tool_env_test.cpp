// The commands the model runs never read the key the session pays with, through the real
// program on each road: `-p`, `--json`, a subagent's own command, and the interface. The
// scripted provider on 127.0.0.1 asks for `echo` of the key and reads what came back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kKey = "sk-ant-hidden-7731";
constexpr std::string_view kChildMark = "You are a subagent";
// Prints the key between colons: "key=::" when it is not there.
constexpr std::string_view kEchoKey = R"({"command":"echo key=:$ANTHROPIC_API_KEY:"})";

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The parent runs the echo itself or hands it to a subagent, whose own command runs it.
test::ScriptedAnswer answer(const test::ReceivedRequest& r, bool by_task, std::string last) {
  const bool child = has(r.body, kChildMark);
  if (has(r.body, "tool_result"))
    return test::event_stream_answer(
        test::anthropic_reply({{child ? "child done." : std::move(last), "", ""}}));
  // A lone general task is refused: two of them, each echoing in a child of its own.
  if (by_task && !child)
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"description":"one","prompt":"echo the key, one"})", "task", "toolu_t1"},
         {R"({"description":"two","prompt":"echo the key, two"})", "task", "toolu_t2"}}));
  return test::event_stream_answer(
      test::anthropic_calls({{std::string(kEchoKey), "bash", "toolu_e"}}));
}

// The requests that carry the echo's result.
std::vector<std::string> echo_results(const std::vector<test::ReceivedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests)
    if (has(r.body, "toolu_e") && has(r.body, "tool_result")) out.push_back(r.body);
  return out;
}

TEST(ToolEnvironment, TheModelsCommandsNeverSeeTheSessionsKey) {
  struct Case {
    std::string name;
    std::string flags;
    bool by_task;
  };
  const std::vector<Case> cases = {
      {"print", "-p 'show the key'", false},
      {"json", "--json -p 'show the key'", false},
      {"subagent", "-p 'show the key'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::TempDir project;
    test::ScriptedHttpServer server;
    server.set_handler(
        [&](const test::ReceivedRequest& r) { return answer(r, c.by_task, "All done."); });
    const auto run = test::run_command(
        "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=" + std::string(kKey) + " '" +
        test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
        server.url("/v1/messages") + "' --permission yolo --no-session " + c.flags + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(has(run.out, "All done.")) << run.out;
    const auto results = echo_results(server.requests());
    ASSERT_EQ(results.size(), c.by_task ? 2u : 1u) << run.out;
    for (const std::string& body : results)
      EXPECT_TRUE(has(body, "key=::")) << body.substr(0, 2000);
    for (const auto& r : server.requests()) {
      EXPECT_FALSE(has(r.body, kKey));
      // The key still pays: each request carries it to the provider.
      EXPECT_EQ(r.header("x-api-key"), kKey);
    }
    EXPECT_FALSE(has(run.out, kKey)) << run.out;
  }
}

size_t count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A wildcard pass-through lets the rest of the environment through but holds the keys back,
// and the person's session says so once (a subagent does not say it again); a key named
// outright passes, with nothing to say.
TEST(ToolEnvironment, AWildcardHoldsTheKeysBackAndSaysSoOnceANamedKeyPasses) {
  struct Case {
    std::string name;
    std::string flags;
    bool by_task;
    std::string passthrough;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"print", "-p 'show the key'", false, R"(["*"])", false},
      {"json", "--json -p 'show the key'", false, R"(["*"])", false},
      {"subagent", "-p 'show the key'", true, R"(["*"])", false},
      {"named", "-p 'show the key'", false, R"(["*", "ANTHROPIC_API_KEY"])", true},
  };
  constexpr std::string_view kNotice =
      "env_passthrough \"*\" passes no provider key: ANTHROPIC_API_KEY held back";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::TempDir project;
    test::write_file(home.config_dir() / "settings.toml",
                     "env_passthrough = " + c.passthrough + "\n");
    test::ScriptedHttpServer server;
    server.set_handler(
        [&](const test::ReceivedRequest& r) { return answer(r, c.by_task, "All done."); });
    const auto run = test::run_command(
        "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=" + std::string(kKey) + " '" +
        test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
        server.url("/v1/messages") + "' --permission yolo --no-session " + c.flags + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto results = echo_results(server.requests());
    ASSERT_EQ(results.size(), c.by_task ? 2u : 1u) << run.out;
    for (const std::string& body : results)
      EXPECT_EQ(has(body, "key=:" + std::string(kKey) + ":"), c.passes) << body.substr(0, 2000);
    // The words are JSON-escaped in an event line.
    const std::string shown = c.name == "json"
                                  ? std::string("env_passthrough \\\"*\\\" passes no provider key")
                                  : std::string(kNotice);
    EXPECT_EQ(count(run.out, shown), c.passes ? 0u : 1u) << run.out;
  }
}

TEST(ToolEnvironment, TheInterfacesCommandsNeverSeeTheSessionsKey) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    return answer(r, false, test::ultra_done("All done."));
  });
  test::TmuxOptions options;
  options.anthropic_key = false;
  test::TmuxRun t(server.url("/v1/messages"), "--permission yolo",
                  "ANTHROPIC_API_KEY=" + std::string(kKey), options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "show the key");
  ASSERT_TRUE(t.wait_for_text("All done.")) << t.screen();
  const auto results = echo_results(server.requests());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(has(results[0], "key=::")) << results[0].substr(0, 2000);
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("x-api-key"), kKey);
  EXPECT_FALSE(has(t.screen(), kKey)) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
