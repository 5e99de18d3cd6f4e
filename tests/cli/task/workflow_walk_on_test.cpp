// A workflow run cut off by a kill and walked on in the continued session: the run record
// beside the session's journal keeps the done step's answer, so only the rest runs again,
// and a run that ends done leaves no record.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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

std::vector<std::filesystem::path> records_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".workflow") out.push_back(it->path());
  return out;
}

TEST(WorkflowWalkOn, AKilledRunIsWalkedOnWithoutAskingForTheDoneStepAgain) {
  test::TempHome home;
  test::TempDir project;
  test::write_file(project.path() / ".vexmoor" / "workflows" / "demo.md",
                   "---\nname: demo\n---\n## a\nWrite alpha.\n\n## b\nafter: a\nWrite beta.\n");
  const std::filesystem::path pid_file = project.path() / "parent.pid";
  std::atomic<bool> walking{false};
  std::atomic<int> walk_requests{0};
  test::ScriptedHttpServer server;
  server.set_handler([&](const test::ReceivedRequest& r) {
    if (contains(r.body, kChild)) {
      if (contains(r.body, "Write beta") && !walking) {
        // The first run dies while `b` runs: `a` is done and kept.
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        if (pid > 0) ::kill(pid, SIGKILL);
        return test::event_stream_answer(test::anthropic_reply({{"too late", "", ""}}));
      }
      const std::string job = contains(r.body, "Write alpha") ? "alpha" : "beta";
      return test::event_stream_answer(test::anthropic_reply({{job + " written.", "", ""}}));
    }
    // The continued conversation already holds a tool result: count the parent's requests.
    if (walking ? walk_requests++ > 0 : contains(r.body, "tool_result"))
      return test::event_stream_answer(test::anthropic_reply({{"Seen.", "", ""}}));
    const std::string args =
        walking ? R"({"name":"demo","walk_on":true})" : R"({"name":"demo","task":"t"})";
    return test::event_stream_answer(
        test::anthropic_calls({{args, "workflow", walking ? "toolu_2" : "toolu_1"}}));
  });
  const std::string program = "cd '" + project.path().string() +
                              "' && ANTHROPIC_API_KEY=sk-ant-test '" + test::program_path() +
                              "' --provider anthropic --model claude-sonnet-4-5 --url '" +
                              server.url("/v1/messages") + "' --permission yolo";
  test::run_command(program + " -p 'run the demo' >/dev/null 2>&1 & echo $! > '" +
                    pid_file.string() + "'; wait");
  const std::vector<std::filesystem::path> kept = records_under(home.root());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().ends_with(".wf1.workflow")) << kept[0];
  EXPECT_EQ(std::filesystem::status(kept[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const size_t before = server.requests().size();

  walking = true;
  const test::CommandResult second = test::run_command(program + " --continue -p 'walk on' 2>&1");
  ASSERT_EQ(second.status, 0) << second.out;
  const std::vector<test::ReceivedRequest> requests = server.requests();
  int alpha = 0, beta = 0;
  for (size_t i = before; i < requests.size(); ++i) {
    alpha += contains(requests[i].body, kChild) && contains(requests[i].body, "Write alpha") ? 1 : 0;
    beta += contains(requests[i].body, kChild) && contains(requests[i].body, "Write beta") ? 1 : 0;
  }
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(beta, 1);
  const std::string& last = requests.back().body;
  EXPECT_TRUE(contains(second.out, "demo: done in ")) << second.out;
  EXPECT_TRUE(contains(last, "beta written.")) << last;
  EXPECT_TRUE(records_under(home.root()).empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
