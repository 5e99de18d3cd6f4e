// The windows drawn over the transcript, in a session with a name at a small terminal: each
// shows its top border with its title and its bottom border on the screen; where the
// terminal is too small for one, it says so in one row instead of drawing part of it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

TEST(InteractiveWindowsWhole, EachWindowShowsItsBordersOrSaysTheTerminalIsTooSmall) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 80;
  options.rows = 16;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/rename Parser work");
  ASSERT_TRUE(t.wait_for_text("is named «Parser work»")) << t.screen();

  // How each window opens, its title row and its short name.
  const std::vector<std::pair<std::string, std::string>> windows = {
      {"/memory", "┌ memory "}, {"/books", "┌ books · "}, {"/accounts", "┌ Accounts "}};
  auto whole = [&](const std::string& title) {
    const std::string screen = t.screen();
    const std::size_t top = screen.find(title);
    return top != std::string::npos && screen.find("└", top) != std::string::npos;
  };
  for (const auto& [command, title] : windows) {
    SCOPED_TRACE(command);
    type_line(t, command);
    EXPECT_TRUE(t.wait_for([&] { return whole(title); })) << t.screen();
    test::press_escape(t);
    ASSERT_TRUE(test::gone(t, title)) << t.screen();
  }
  t.send_keys("F7");
  EXPECT_TRUE(t.wait_for([&] { return whole("┌ git · "); })) << t.screen();
  test::press_escape(t);
  ASSERT_TRUE(test::gone(t, "┌ git · ")) << t.screen();

  t.tmux("resize-window -t 0 -x 50 -y 10");
  for (const auto& [command, said] :
       std::vector<std::pair<std::string, std::string>>{
           {"/memory", "memory: make the window larger; Esc closes"},
           {"/books", "books: make the window larger; Esc closes"}}) {
    SCOPED_TRACE(command);
    type_line(t, command);
    EXPECT_TRUE(t.wait_for_text(said)) << t.screen();
    EXPECT_EQ(t.screen().find("┌"), std::string::npos) << t.screen();
    test::press_escape(t);
    ASSERT_TRUE(test::gone(t, said)) << t.screen();
  }
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
