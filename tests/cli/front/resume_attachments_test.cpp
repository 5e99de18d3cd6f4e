// A continued session sends its images again: the log keeps an attachment's
// path and hash, and the first turn after `-c` reads the unchanged file back,
// in print mode and in the interface; a file changed since is named in a
// notice and goes as a description. The real program against the scripted
// provider on 127.0.0.1, in a temporary home and project.
#include <gtest/gtest.h>

#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/media_files.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

constexpr std::string_view kImageBlock = R"("media_type":"image/png")";
constexpr std::string_view kDescribed = "contents not sent]";

struct ShotProject {
  test::TempHome home;
  test::TempDir project;
  ShotProject() {
    test::run_command("git -C " + test::shell_quoted(project.path().string()) + " init -q");
    test::write_file(project.path() / "shot.png", test::png_1x1());
  }
  test::CommandResult print(const std::string& url, const std::string& flags) const {
    return test::run_command(
        "cd " + test::shell_quoted(project.path().string()) + " && ANTHROPIC_API_KEY=sk-test " +
        test::shell_quoted(test::program_path()) + " --model claude-x@anthropic --url " +
        test::shell_quoted(url) + " " + flags + " 2>&1");
  }
};

void answer(test::ScriptedHttpServer& server, const std::string& text) {
  server.push(test::event_stream_answer(test::anthropic_reply({{text, "", ""}})));
}

TEST(ResumedAttachments, PrintModeSendsTheImageAgainUnlessTheFileChanged) {
  struct Case {
    bool changed;
    bool sent_again;
    std::string notice;
  };
  const Case cases[] = {
      {false, true, ""},
      {true, false, "attachment shot.png not restored: the file has changed"},
  };
  for (const Case& c : cases) {
    ShotProject p;
    test::ScriptedHttpServer server;
    answer(server, "A pixel.");
    answer(server, "Still a pixel.");
    const std::string url = server.url("/v1/messages");
    const auto first = p.print(url, "-a shot.png -p look");
    ASSERT_EQ(first.status, 0) << first.out;
    if (c.changed) test::write_file(p.project.path() / "shot.png", test::png_1x1() + "x");
    const auto again = p.print(url, "-c -p again");
    ASSERT_EQ(again.status, 0) << again.out;
    ASSERT_EQ(server.requests().size(), 2u);
    const std::string body = server.requests()[1].body;
    EXPECT_EQ(body.find(kImageBlock) != std::string::npos, c.sent_again) << body;
    EXPECT_EQ(body.find(kDescribed) == std::string::npos, c.sent_again) << body;
    if (c.notice.empty())
      EXPECT_EQ(again.out.find("not restored"), std::string::npos) << again.out;
    else
      EXPECT_NE(again.out.find(c.notice), std::string::npos) << again.out;
  }
}

TEST(ResumedAttachments, TheInterfaceContinuedWithCSendsTheImageAgain) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  ShotProject p;
  test::ScriptedHttpServer server;
  answer(server, "A pixel.");
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Still a pixel."), "", ""}})));
  const std::string url = server.url("/v1/messages");
  ASSERT_EQ(p.print(url, "-a shot.png -p look").status, 0);

  test::TmuxOptions options;
  options.directory = p.project.path();
  test::TmuxRun t(url, "-c --permission auto", test::home_env_words(p.home), options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "again");
  ASSERT_TRUE(t.wait_for_text("Still a pixel.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  const std::string body = server.requests()[1].body;
  EXPECT_NE(body.find(kImageBlock), std::string::npos) << body;
  EXPECT_EQ(body.find(kDescribed), std::string::npos) << body;
  EXPECT_EQ(t.screen().find("not restored"), std::string::npos) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
