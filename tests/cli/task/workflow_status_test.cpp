// A check step that says through its status file that it stands in line for a build slot:
// the person reads its status line, the run's time line counts that time as queue, not as
// the gate's own, and the status file lies beside the run's record only while the step runs.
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

TEST(WorkflowStatus, TimeInLineForABuildSlotIsQueueNotGate) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "gate.md",
                   "## gate\nkind: check\ncommand: printf 'waiting for slot\\n' > "
                   "\"$VEXMOOR_STEP_STATUS\" && echo \"$VEXMOOR_STEP_STATUS\" > where && sleep 3 "
                   "&& : > \"$VEXMOOR_STEP_STATUS\" && echo built\n");
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Seen.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"gate"})", "workflow", "toolu_1"}}));
  });
  const test::CommandResult result = test::run_command(
      "cd '" + project.path().string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
      test::program_path() + "' --provider anthropic --model claude-sonnet-4-5 --url '" +
      server.url("/v1/messages") + "' --permission yolo -p 'run the gate' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  // The summary is the person's, printed as the run ends.
  const std::string& out = result.out;
  EXPECT_TRUE(contains(out, "gate: done in ")) << out;
  // The step's status line reached the person while it stood in line.
  EXPECT_TRUE(contains(out, "wf1-gate: waiting for slot")) << out;
  EXPECT_TRUE(contains(out, "gate 0s \xC2\xB7 queue 2s") ||
              contains(out, "gate 0s \xC2\xB7 queue 3s"))
      << out;
  std::string where = test::read_file(project.path() / "where");
  while (!where.empty() && where.back() == '\n') where.pop_back();
  EXPECT_TRUE(where.ends_with(".wf1.gate.status")) << where;
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
