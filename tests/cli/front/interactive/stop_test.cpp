// Stopping a turn, end to end in tmux against the scripted provider: a stop
// key that arrives in the same read as the Enter that sent the message (a fast
// typist, a link over SSH) stops that turn.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxRun;

// Keys typed while the session still registers in the checkout are the start-up's, where a
// Ctrl+C ends the session quietly; this test's keys are for the running session. Its place in
// the checkout's registry is the sign that the registration is done.
bool registered(const TmuxRun& t) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(t.project() / ".git", ec)) return true;
  const fs::path slots = t.project() / ".git" / "vexmoor" / "sessions";
  return fs::is_directory(slots, ec) && !fs::is_empty(slots, ec);
}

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
    ASSERT_TRUE(t.wait_for([&] { return registered(t); })) << t.screen();
    // The start-up takes the registration's answer within one 16 ms pass of its own.
    std::this_thread::sleep_for(200ms);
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
