// A workflow's check command through the program: each is put to the permission engine as
// the `bash` call it is when its step starts, so the person's rules hold for it, and in auto
// mode, where no checker model judges a check, it runs only when a rule allows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The parent calls `workflow` once, then ends its turn; the checker model (the session's own
// in auto mode) lets the call run.
test::ScriptedAnswer answer(const test::ReceivedRequest& r) {
  if (contains(r.body, "You are the permission checker"))
    return test::event_stream_answer(test::anthropic_reply(
        {{R"({"verdicts":[{"id":"c1","decision":"allow","reason":"runs a saved workflow"}]})", "",
          ""}}));
  if (contains(r.body, "tool_result"))
    return test::event_stream_answer(test::anthropic_reply({{"Seen.", "", ""}}));
  return test::event_stream_answer(
      test::anthropic_calls({{R"({"name":"gate","task":"x"})", "workflow", "toolu_1"}}));
}

struct Case {
  const char* mode;
  const char* rules;  // the person's permissions.toml
  bool runs;
  const char* says;  // in the run's end note or summary
};

TEST(WorkflowCheckPermit, EachCheckIsDecidedByTheEngineBeforeItRuns) {
  const Case cases[] = {
      // A deny rule holds even in yolo mode.
      {"yolo", "deny = [\"bash(touch *)\"]\n", false,
       "the check `touch ran.flag` was refused: "},
      {"yolo", "", true, "gate: done in "},
      // Auto mode: the call itself goes to the checker; the check has no checker model, so
      // only a rule lets it run, and with nobody to ask it is refused.
      {"auto", "allow = [\"bash(touch *)\"]\n", true, "gate: done in "},
      {"auto", "", false, "the check `touch ran.flag` was refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " with " + c.rules);
    test::TempDir project;
    test::write_file(project.path() / ".vexmoor" / "workflows" / "gate.md",
                     "## gate\nkind: check\ncommand: touch ran.flag\n");
    test::TempHome home;
    test::write_file(home.config_dir() / "permissions.toml", c.rules);
    test::ScriptedHttpServer server;
    server.set_handler(answer);
    const test::CommandResult result = test::run_command(
        "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
        test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
        server.url("/v1/messages") + "' --permission " + c.mode + " -p 'run the gate' 2>&1");
    ASSERT_EQ(result.status, 0) << result.out;
    const std::vector<test::ReceivedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // A refusal reaches the model in the run's end note; the summary is the person's.
    const std::string& last = requests.back().body;
    EXPECT_TRUE(contains(last, c.says) || contains(result.out, c.says)) << last << result.out;
    EXPECT_EQ(std::filesystem::exists(project.path() / "ran.flag"), c.runs);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
