// A workflow step that is a row of the session's todo list, through the program: its
// subagent is told its row and the list, its own todo list shows under that row, and the
// session keeps the sub-steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(WorkflowTodo, AStepsOwnListShowsUnderItsRowOfTheSessionsList) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## a\nWrite alpha.\n");
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      if (contains(r.body, "tool_result"))
        return test::event_stream_answer(test::anthropic_reply({{"alpha written.", "", ""}}));
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"items":[{"id":1,"text":"draft it","state":"done"},{"id":2,"text":"polish it","state":"doing"}]})",
            "todo", "toolu_c1"}}));
    }
    if (contains(r.body, "subagent wf1 (workflow demo"))
      return test::event_stream_answer(test::anthropic_reply({{"Seen.", "", ""}}));
    if (contains(r.body, "runs as wf1"))
      return test::event_stream_answer(test::anthropic_reply({{"Started.", "", ""}}));
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(
          test::anthropic_calls({{R"({"name":"demo"})", "workflow", "toolu_2"}}));
    if (contains(r.body, "go on"))
      return test::event_stream_answer(test::anthropic_reply({{"Going on.", "", ""}}));
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"items":[{"text":"plan"},{"text":"a: write alpha"}]})", "todo", "toolu_1"}}));
  });
  const std::string program = "cd '" + project.path().string() +
                              "' && ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
                              "' --provider anthropic --model claude-sonnet-4-5 --url '" +
                              server.url("/v1/messages") + "' --permission yolo";
  const test::CommandResult first = test::run_command(program + " -p 'run the demo' 2>&1");
  ASSERT_EQ(first.status, 0) << first.out;
  std::vector<test::ReceivedRequest> requests = server.requests();
  std::string child;
  for (const auto& r : requests)
    if (contains(r.body, kChild) && !contains(r.body, "tool_result")) child = r.body;
  EXPECT_TRUE(contains(child,
                       "# Your step in the session's todo list\\nThis step is #2 of the "
                       "todo list the person sees."))
      << child;
  EXPECT_TRUE(contains(child, "#1 [ ] plan\\n#2 [ ] a: write alpha")) << child;

  // The continued session's list holds the step's own items under it.
  const test::CommandResult second = test::run_command(program + " --continue -p 'go on' 2>&1");
  ASSERT_EQ(second.status, 0) << second.out;
  requests = server.requests();
  const std::string& last = requests.back().body;
  EXPECT_TRUE(contains(last, "#2 [ ] a: write alpha\\n#3 [x] draft it\\n#4 [>] polish it")) << last;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
