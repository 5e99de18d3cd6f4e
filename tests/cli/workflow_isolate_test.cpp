// An isolated step through the program: its child works in its own worktree under target/,
// the binary file it makes arrives in the project, the person's index stays as it was and
// their unstaged edit elsewhere survives; the worktree is gone afterwards.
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

TEST(WorkflowIsolate, TheStepsBinaryFileArrivesAndTheIndexStaysEmpty) {
  test::TempHome home;
  test::TempDir project;
  const std::filesystem::path& root = project.path();
  test::write_file(root / ".gitignore", "target/\n");
  test::write_file(root / "keep.txt", "kept\n");
  test::write_file(root / ".vexmoor" / "workflows" / "fix.md",
                   "---\nname: fix\n---\n## fix\nisolate: on\n\nMake the binary file.\n");
  ASSERT_EQ(test::run_command("cd '" + root.string() +
                              "' && git init -q && git add -A && git -c user.name=t -c "
                              "user.email=t@t commit -qm init && echo ok")
                .out,
            "ok\n");
  test::write_file(root / "keep.txt", "kept, edited by the person\n");
  std::atomic<bool> worktree_seen{false};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      if (contains(r.body, "tool_result"))
        return test::event_stream_answer(test::anthropic_reply({{"Made it.", "", ""}}));
      worktree_seen = std::filesystem::is_directory(root / "target" / "wt-wf1-fix");
      return test::event_stream_answer(test::anthropic_calls(
          {{R"({"command":"printf 'A\\000B\\377' > new.bin"})", "bash", "toolu_c1"}}));
    }
    if (contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Started.", "", ""}}));
    return test::event_stream_answer(
        test::anthropic_calls({{R"({"name":"fix"})", "workflow", "toolu_1"}}));
  });
  const test::CommandResult result = test::run_command(
      "cd '" + root.string() + "' && ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
      "' --provider anthropic --model claude-sonnet-4-5 --url '" + server.url("/v1/messages") +
      "' --permission yolo -p 'run the fix' 2>&1");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "fix \xC2\xB7 agent \xC2\xB7 done")) << result.out;
  EXPECT_TRUE(worktree_seen.load());
  EXPECT_FALSE(std::filesystem::exists(root / "target" / "wt-wf1-fix"));
  EXPECT_EQ(test::read_file(root / "new.bin"), std::string("A\0B\xff", 4));
  EXPECT_EQ(test::read_file(root / "keep.txt"), "kept, edited by the person\n");
  EXPECT_EQ(test::run_command("cd '" + root.string() + "' && git diff --cached --name-only").out,
            "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
