// A model that the account's catalogue marks as taking no images gets none:
// the person's attachment goes as a description with a notice, and an image
// a tool reads is not shown. The real program in print mode against the
// scripted provider on 127.0.0.1, in a temporary home and project.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/media_files.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(MediaRefusal, AModelTheCatalogueMarksAsTakingNoImagesGetsTheirDescriptions) {
  test::TempHome home;
  test::TempDir project;
  test::run_command("git -C " + test::shell_quoted(project.path().string()) + " init -q");
  test::write_file(project.path() / "shot.png", test::png_1x1());
  // Taken a moment ago, so no refresh asks the scripted host for a list first.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  test::write_file(home.config_dir() / "models.toml",
                   fmt::format("[anthropic]\nupdated = {}\nmodels = [\"claude-x\", \"claude-v\"]\n"
                               "images = [0, 1]\n",
                               now));

  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"path":"shot.png"})", "read", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Nothing to see.", "", ""}})));
  const auto run = test::run_command(
      "cd " + test::shell_quoted(project.path().string()) + " && ANTHROPIC_API_KEY=sk-test " +
      test::shell_quoted(test::program_path()) + " --model claude-x@anthropic --url " +
      test::shell_quoted(server.url("/v1/messages")) + " -a shot.png -p look 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(
      run.out.find("claude-x takes no images \xE2\x80\x94 shot.png was sent as a description"),
      std::string::npos)
      << run.out;
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.body.find(R"("media_type":"image/png")"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("contents not sent]"), std::string::npos) << request.body;
  }
  EXPECT_NE(server.requests()[1].body.find("not shown: claude-x takes no images"),
            std::string::npos)
      << server.requests()[1].body;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
