// Workflow steps and the work tree, through the program: a run twice on an unchanged work
// tree answers its read-only agent step from the answer cache the second time, with no
// request for it; an isolated step's child works in its own worktree under target/, the
// binary file it makes arrives in the project, the person's index stays as it was and their
// unstaged edit elsewhere survives.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

constexpr std::string_view kChild = "You are a subagent";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A committed repository that ignores target/ (where step worktrees lie), with the workflow.
void git_project(const fs::path& root, std::string_view workflow) {
  test::write_file(root / ".gitignore", "target/\n");
  test::write_file(root / "notes.txt", "what the step reads\n");
  test::write_file(root / ".vexmoor" / "workflows" / "demo.md", workflow);
  ASSERT_EQ(test::run_command("cd '" + root.string() +
                              "' && git init -q && git add -A && git -c user.name=t -c "
                              "user.email=t@t commit -qm init && echo ok")
                .out,
            "ok\n");
}

// The parent calls `workflow` for demo once; `child` answers the step's subagents.
test::CommandResult run_demo(
    const fs::path& root, test::ScriptedHttpServer& server,
    std::function<test::ScriptedAnswer(const test::ReceivedRequest&)> child) {
  server.set_handler([child](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) return child(r);
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Run.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"demo"})", "workflow", "toolu_1"}}));
  });
  return test::run_command("cd '" + root.string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" +
                           test::program_path() +
                           "' --provider anthropic --model claude-sonnet-4-5 --url '" +
                           server.url("/v1/messages") + "' --permission yolo -p 'run it' 2>&1");
}

TEST(WorkflowTree, ASecondRunAnswersTheReadOnlyStepFromTheCache) {
  test::TempHome home;
  test::TempDir project;
  const fs::path& root = project.path();
  git_project(root, "---\nname: demo\n---\n## look\nRead notes.txt and say what it holds.\n");
  std::atomic<int> children{0};
  test::ScriptedHttpServer server;
  const auto child = [&](const test::ReceivedRequest&) {
    ++children;
    return test::event_stream_answer(test::anthropic_reply({{"It holds notes.", "", ""}}));
  };
  const test::CommandResult first = run_demo(root, server, child);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(contains(first.out, "look \xC2\xB7 agent \xC2\xB7 done")) << first.out;
  EXPECT_EQ(children.load(), 1);
  // The person's repository is as it was: the snapshot's objects are private.
  EXPECT_EQ(test::run_command("cd '" + root.string() + "' && git status --porcelain").out, "");

  const test::CommandResult second = run_demo(root, server, child);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(contains(second.out, "look \xC2\xB7 agent \xC2\xB7 cached")) << second.out;
  EXPECT_TRUE(contains(second.out, "demo \xE2\x80\x94 the result:")) << second.out;
  EXPECT_TRUE(contains(second.out, "It holds notes.")) << second.out;
  EXPECT_EQ(children.load(), 1);

  // A changed file is another work tree: the step runs again.
  test::write_file(root / "notes.txt", "something else\n");
  const test::CommandResult third = run_demo(root, server, child);
  ASSERT_EQ(third.status, 0) << third.out;
  EXPECT_TRUE(contains(third.out, "look \xC2\xB7 agent \xC2\xB7 done")) << third.out;
  EXPECT_EQ(children.load(), 2);
}

TEST(WorkflowTree, AnIsolatedStepsBinaryFileArrivesAndTheIndexStaysEmpty) {
  test::TempHome home;
  test::TempDir project;
  const fs::path& root = project.path();
  git_project(root, "## fix\nisolate: on\n\nMake the binary file.\n");
  test::write_file(root / "notes.txt", "edited by the person\n");
  std::atomic<bool> worktree_seen{false};
  test::ScriptedHttpServer server;
  const test::CommandResult result = run_demo(root, server, [&](const test::ReceivedRequest& r) {
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Made it.", "", ""}}));
    worktree_seen = fs::is_directory(root / "target" / "wt-wf1-fix");
    return test::event_stream_answer(test::anthropic_calls(
        {{R"({"command":"printf 'A\\000B\\377' > new.bin"})", "bash", "toolu_c1"}}));
  });
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "fix \xC2\xB7 agent \xC2\xB7 done")) << result.out;
  EXPECT_TRUE(worktree_seen.load());
  EXPECT_FALSE(fs::exists(root / "target" / "wt-wf1-fix"));
  EXPECT_EQ(test::read_file(root / "new.bin"), std::string("A\0B\xff", 4));
  EXPECT_EQ(test::read_file(root / "notes.txt"), "edited by the person\n");
  EXPECT_EQ(test::run_command("cd '" + root.string() + "' && git diff --cached --name-only").out,
            "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
