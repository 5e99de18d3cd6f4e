// Stopping a turn, end to end in tmux against the scripted provider: a stop
// key that arrives in the same read as the Enter that sent the message (a fast
// typist, a link over SSH) stops that turn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxRun;

TEST(InteractiveStop, EnterAndAStopKeyInOneReadStopTheTurnItSent) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::string keys;
  };
  const Case cases[] = {{"Ctrl+C", "hi\r\x03"}, {"Esc", "hi\r\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedHttpServer server;
    server.set_handler([](const test::ReceivedRequest& r) {
      if (r.body.find("the lighthouse keeper") != std::string::npos)
        return test::event_stream_answer(
            test::anthropic_reply({{"The second answer.\nULTRA: done", "", ""}}));
      // The first answer is held for 30 s: a turn that ends sooner was stopped.
      test::ScriptedAnswer held = test::event_stream_answer(
          test::anthropic_reply({{"The held answer.\nULTRA: done", "", ""}}));
      held.first_byte_delay = 30s;
      return held;
    });
    TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    t.send_keys("-l " + test::shell_quoted(c.keys));
    // Well inside the held answer's 30 s, and long enough for a loaded machine's start-up.
    EXPECT_TRUE(t.wait_for_text("⨯ interrupted", 20s)) << t.screen();
    EXPECT_EQ(t.screen().find("The held answer."), std::string::npos) << t.screen();
    // The words typed next start a turn of their own, which the old stop
    // does not touch.
    test::type_line(t, "the lighthouse keeper");
    EXPECT_TRUE(t.wait_for_text("The second answer.")) << t.screen();
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
