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

// A project holding a picture, and a catalogue of two Anthropic models of
// which claude-x takes no images and claude-v does.
struct MediaRefusal : ::testing::Test {
  MediaRefusal() {
    test::run_command("git -C " + test::shell_quoted(project.path().string()) + " init -q");
    test::write_file(project.path() / "shot.png", test::png_1x1());
    // Taken a moment ago, so no refresh asks the scripted host for a list first.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    test::write_file(
        home.config_dir() / "models.toml",
        fmt::format("[anthropic]\nupdated = {}\nmodels = [\"claude-x\", \"claude-v\"]\n"
                    "images = [0, 1]\n",
                    now));
  }
  test::CommandResult run(const std::string& args) {
    return test::run_command("cd " + test::shell_quoted(project.path().string()) +
                             " && ANTHROPIC_API_KEY=sk-test " +
                             test::shell_quoted(test::program_path()) + " --url " +
                             test::shell_quoted(server.url("/v1/messages")) + " " + args + " 2>&1");
  }
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
};

TEST_F(MediaRefusal, AModelTheCatalogueMarksAsTakingNoImagesGetsTheirDescriptions) {
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"path":"shot.png"})", "read", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Nothing to see.", "", ""}})));
  const auto run = this->run("--model claude-x@anthropic -a shot.png -p look");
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

TEST_F(MediaRefusal, AResumeOnAModelThatTakesNoImagesTellsOfTheEarlierOnes) {
  server.push(test::event_stream_answer(test::anthropic_reply({{"A red dot.", "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Still here.", "", ""}})));
  const auto seen = run("--model claude-v@anthropic -a shot.png -p look");
  ASSERT_EQ(seen.status, 0) << seen.out;
  EXPECT_EQ(seen.out.find("was sent as a description"), std::string::npos) << seen.out;

  // The same session continued on a model that takes no images: the picture of
  // the earlier message now goes as a description, and the person hears of it.
  const auto resumed = run("--model claude-x@anthropic -c -p again");
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(
      resumed.out.find("claude-x takes no images \xE2\x80\x94 shot.png was sent as a description"),
      std::string::npos)
      << resumed.out;
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].body.find(R"("media_type":"image/png")"), std::string::npos);
  EXPECT_EQ(server.requests()[1].body.find(R"("media_type":"image/png")"), std::string::npos)
      << server.requests()[1].body;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
