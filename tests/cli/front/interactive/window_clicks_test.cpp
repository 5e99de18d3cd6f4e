// Clicks open what the keys open, end to end: a sidebar row runs what F6 and
// Enter run on it, a row of the git window or of a workflow run's steps is
// chosen by a first click and opened by a second, and a click on a folded
// paste unfolds it. The real program in tmux against the scripted provider on
// 127.0.0.1, in a temporary git project and home.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;
using test::click_on;
using test::have_tmux;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

bool on_screen(const TmuxRun& t, const std::string& text) {
  return t.screen().find(text) != std::string::npos;
}

TEST(InteractiveWindowClicks, ASidebarRowOpensWhatEnterOnItOpens) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/todo add write the tests");
  ASSERT_TRUE(t.wait_for_text("│ Todo")) << t.screen();
  EXPECT_FALSE(on_screen(t, "○ #1 write the tests")) << t.screen();
  // The Todo heading of the sidebar opens the list, as F6, Down and Enter do.
  click_on(t, "│ Todo", 3);
  ASSERT_TRUE(t.wait_for_text("○ #1 write the tests")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "○ #1 write the tests")) << t.screen();
  test::quit(t);
}

// Each row of the sidebar does its own thing: a step of the list opens the
// list on that step, a schedule the schedules on that entry, the model's row
// the models window, and the row of key hints turns the sidebar round as F4.
TEST(InteractiveWindowClicks, EachSidebarRowOpensItsOwnEntry) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/todo add write the tests");
  type_line(t, "/todo add run them");
  ASSERT_TRUE(t.wait_for_text("│ ○ run them")) << t.screen();
  click_on(t, "│ ○ run them", 3);
  ASSERT_TRUE(t.wait_for_text("▸ ○ #2 run them")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "#2 run them")) << t.screen();

  type_line(t, "/remind in 45m first");
  type_line(t, "/remind in 50m second");
  ASSERT_TRUE(t.wait_for_text("│ ◷ s-2 second · ")) << t.screen();
  click_on(t, "│ ◷ s-1 first", 3);
  ASSERT_TRUE(t.wait_for_text("› ◷ s-1 remind first")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "s-1 remind first")) << t.screen();

  click_on(t, "│ claude-x", 3);
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "┬ Models")) << t.screen();

  // Round as F4: wide at 140 columns, then hidden.
  click_on(t, "│ F4 · F6 rows", 3);
  ASSERT_TRUE(t.wait_for([&] {
    const auto [row, col] = test::screen_place(t.screen(), "│ F4 · F6 rows");
    return row >= 0 && col < 140 - 40;
  })) << t.screen();
  click_on(t, "│ F4 · F6 rows", 3);
  ASSERT_TRUE(test::gone(t, "F4 · F6 rows")) << t.screen();
  // The armed reminders are named at the first quit.
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("quit again to quit")) << t.screen();
  test::quit(t);
}

TEST(InteractiveWindowClicks, AGitRowIsChosenThenOpened) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / "alpha.txt", "first words\n");
  test::write_file(t.project() / "notes.txt", "fresh words\n");
  t.send_keys("F7");
  ASSERT_TRUE(t.wait_for_text("? notes.txt", 40s)) << t.screen();
  // The selection starts on the first file.
  ASSERT_TRUE(t.wait_for_text("› ? alpha.txt")) << t.screen();
  // A click on the window's heading does nothing.
  click_on(t, "git · ", 2);
  click_on(t, "? notes.txt", 2);
  ASSERT_TRUE(t.wait_for_text("› ? notes.txt")) << t.screen();
  EXPECT_FALSE(on_screen(t, "fresh words")) << t.screen();
  click_on(t, "? notes.txt", 2);
  ASSERT_TRUE(t.wait_for_text("fresh words", 40s)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("? notes.txt")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "? notes.txt")) << t.screen();
  test::quit(t);
}

TEST(InteractiveWindowClicks, AStepOfAWorkflowRunIsChosenThenOpened) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    const bool beta = r.body.find("Write beta.") != std::string::npos;
    return test::event_stream_answer(
        test::anthropic_reply({{beta ? "beta written." : "alpha written.", "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::write_file(t.project() / ".vexmoor" / "workflows" / "two.md",
                   "---\nname: two\n---\n## first\nWrite alpha.\n\n"
                   "## second\nafter: first\nWrite beta.\n");
  type_line(t, "/workflow two");
  ASSERT_TRUE(t.wait_for_text("s save · Enter run")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("workflow two: done in", 60s)) << t.screen();
  type_line(t, "/workflow status");
  ASSERT_TRUE(t.wait_for_text("Enter its subagent")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("second ")) << t.screen();
  // The transcript names the steps too: the window's rows are those with a state glyph.
  click_on(t, "● second", 2);
  ASSERT_TRUE(t.wait_for_text("› ● second")) << t.screen();
  EXPECT_FALSE(on_screen(t, "subagent 2 ·")) << t.screen();
  // The second click opens the window of the subagent that ran the step.
  click_on(t, "● second", 2);
  ASSERT_TRUE(t.wait_for_text("subagent 2 ·")) << t.screen();
  EXPECT_TRUE(on_screen(t, "Write beta.")) << t.screen();
  test::press_escape(t);
  ASSERT_TRUE(t.wait_for_text("↑↓ step · Enter its subagent")) << t.screen();
  test::press_escape(t);
  ASSERT_TRUE(test::gone(t, "↑↓ step · Enter its subagent")) << t.screen();
  test::quit(t);
}

TEST(InteractiveWindowClicks, AClickOnAFoldedPasteUnfoldsIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'look: '");
  std::string lines;
  for (int i = 1; i <= 9; ++i) lines += "pasted line " + std::to_string(i) + "\n";
  test::paste_text(t, lines);
  ASSERT_TRUE(t.wait_for_text("› look: [paste #1 · 9 lines]")) << t.screen();
  // A click elsewhere on the line only moves the cursor there.
  click_on(t, "› look: ", 3);
  t.send_keys("-l Z");
  ASSERT_TRUE(t.wait_for_text("› lZook: [paste #1 · 9 lines]")) << t.screen();
  click_on(t, "[paste #1", 4);
  ASSERT_TRUE(t.wait_for_text("pasted line 9")) << t.screen();
  EXPECT_TRUE(on_screen(t, "› lZook: pasted line 1")) << t.screen();
  EXPECT_FALSE(on_screen(t, "[paste #1")) << t.screen();
  // The cursor stands at the unfolded text's start.
  t.send_keys("-l Y");
  EXPECT_TRUE(t.wait_for_text("› lZook: Ypasted line 1")) << t.screen();
  t.send_keys("C-c");
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
