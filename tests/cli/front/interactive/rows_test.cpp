// The rows around the input box and the sidebar, end to end: the real
// program in tmux against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;

// The screen's lines.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool has_line_starting(const std::string& screen, const std::string& start) {
  for (const auto& l : lines_of(screen)) {
    if (l.starts_with(start)) return true;
  }
  return false;
}

// Idle: the status row says ready, the permission mode and the main keys;
// the tip row starts with its mark; without colours nothing is styled.
TEST(InteractiveRows, TheIdleStatusRowAndATipWithoutColour) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions size;
  size.columns = 100;
  size.rows = 30;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", size);
  const std::string status = "claude-x@anthropic · ready · permissions auto";
  ASSERT_TRUE(t.wait_for_text(status)) << t.screen();
  const std::string screen = t.screen();
  // The session's effort and the checkout's branch stand between them.
  EXPECT_TRUE(has_line_starting(
      screen, status + " · effort: high · master · Ctrl+P commands · F1 keys"))
      << screen;
  EXPECT_TRUE(has_line_starting(screen, "💡 ")) << screen;
  EXPECT_TRUE(has_line_starting(screen, "───")) << screen;
  EXPECT_EQ(t.screen(true).find("\x1b["), std::string::npos) << t.screen(true);
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A reply of 180,000 tokens in a window of 200,000 that does not fold by
// itself: the gauge asks for /compact; at 60 columns it is dropped whole.
TEST(InteractiveRows, TheContextGaugeAndItsDropAtSixtyColumns) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::string reply = test::anthropic_reply({{test::ultra_done("Done."), "", ""}});
  const std::string small = R"("input_tokens":10)";
  reply.replace(reply.find(small), small.size(), R"("input_tokens":179995)");
  server.push(test::event_stream_answer(reply));
  TmuxOptions size;
  size.columns = 100;
  size.rows = 30;
  size.settings = "compact_at = \"off\"\n\n[windows]\nclaude-x = 200000\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, size);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  const std::string gauge = "context 180k/200k · 90% · /compact";
  ASSERT_TRUE(t.wait_for_text(gauge)) << t.screen();
  t.tmux("resize-window -t 0 -x 60");
  EXPECT_TRUE(t.wait_for(
      [&] {
        const std::string s = t.screen();
        return s.find("context") == std::string::npos &&
               s.find("permissions auto") != std::string::npos;
      },
      300ms))
      << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// At 140 columns the sidebar stands beside the transcript with its sections.
TEST(InteractiveRows, TheSidebarBesideTheTranscript) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}})));
  TmuxOptions shown;
  shown.settings.clear();
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "", shown);
  ASSERT_TRUE(t.wait_for_text("│ Context")) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("│ Tokens")) << t.screen();
  const std::string screen = t.screen();
  bool model_row = false, hint = false;
  for (const auto& l : lines_of(screen)) {
    const std::size_t bar = l.find(" │ ");
    if (bar == std::string::npos) continue;
    const std::string side = l.substr(bar + std::string(" │ ").size());
    // The model's name with its account and effort.
    model_row = model_row || side.starts_with("claude-x · anthropic · high");
    hint = hint || side.starts_with("F4 · F6 rows");
  }
  EXPECT_TRUE(model_row) << screen;
  EXPECT_TRUE(hint) << screen;
  // The status line keeps to the main area and leaves the figures to the sidebar.
  EXPECT_TRUE(has_line_starting(screen, "claude-x@anthropic · ready · permissions auto · effort: high · "))
      << screen;
  EXPECT_NE(screen.find(" · Ctrl+P commands · F1 keys"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("tokens ·"), std::string::npos) << screen;
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
