// The answer cache through the program: a workflow run twice on an unchanged work tree
// answers its read-only agent step from the cache the second time, with no request for it,
// and says so in the summary.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(WorkflowCache, ASecondRunAnswersTheReadOnlyStepFromTheCache) {
  test::TempHome home;
  test::TempDir project;
  const std::filesystem::path& root = project.path();
  test::write_file(root / ".gitignore", "target/\n");
  test::write_file(root / "notes.txt", "what the step reads\n");
  test::write_file(root / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## look\nRead notes.txt and say what it holds.\n");
  ASSERT_EQ(test::run_command("cd '" + root.string() +
                              "' && git init -q && git add -A && git -c user.name=t -c "
                              "user.email=t@t commit -qm init && echo ok")
                .out,
            "ok\n");
  std::atomic<int> children{0};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      ++children;
      return test::event_stream_answer(test::anthropic_reply({{"It holds notes.", "", ""}}));
    }
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Run.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo"})", "workflow", "toolu_1"}}));
  });
  const std::string command =
      "cd '" + root.string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
      "' --provider anthropic --model claude-sonnet-4-5 --url '" + server.url("/v1/messages") +
      "' --permission yolo -p 'run the demo' 2>&1";
  const test::CommandResult first = test::run_command(command);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(contains(first.out, "look \xC2\xB7 agent \xC2\xB7 done")) << first.out;
  EXPECT_EQ(children.load(), 1);
  // The person's repository is as it was: the snapshot's objects are private.
  EXPECT_EQ(test::run_command("cd '" + root.string() + "' && git status --porcelain").out, "");

  const test::CommandResult second = test::run_command(command);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(contains(second.out, "look \xC2\xB7 agent \xC2\xB7 cached")) << second.out;
  EXPECT_TRUE(contains(second.out, "demo \xE2\x80\x94 the result:")) << second.out;
  EXPECT_TRUE(contains(second.out, "It holds notes.")) << second.out;
  EXPECT_EQ(children.load(), 1);

  // A changed file is another work tree: the step runs again.
  test::write_file(root / "notes.txt", "something else\n");
  const test::CommandResult third = test::run_command(command);
  ASSERT_EQ(third.status, 0) << third.out;
  EXPECT_TRUE(contains(third.out, "look \xC2\xB7 agent \xC2\xB7 done")) << third.out;
  EXPECT_EQ(children.load(), 2);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
