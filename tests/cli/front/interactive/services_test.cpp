// The main screen's key services, end to end: F1, the sidebar's round with
// F4 and F6's refusal on a narrow screen, the palette's insert rows; words
// that steer a running turn, taken back with ↑ before the turn has them;
// Ctrl+B on a running shell call; the double Esc and Enter
// after a turn cut at the output limit. The real program in tmux against the
// scripted provider on 127.0.0.1, in a temporary project and home.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::gone;
using test::have_tmux;
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

// The screen column (from 0) where the text first stands; -1 when absent.
int column_of(const std::string& screen, const std::string& text) {
  return test::screen_place(screen, text).second;
}

void resize(const TmuxRun& t, int columns) {
  (void)t.tmux("resize-window -x " + std::to_string(columns) + " -y 40");
}

TEST(InteractiveServices, FunctionKeysTheSidebarRoundAndThePalette) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 130;
  options.settings = "";
  TmuxRun t(server.url("/v1/messages"), "", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("keys (F1 — this table")) << t.screen();
  t.send_keys("q");
  ASSERT_TRUE(gone(t, "keys (F1 — this table")) << t.screen();

  // Shown at start; at 130 columns F4 hides it, too narrow to widen.
  ASSERT_TRUE(t.wait_for_text("new session")) << t.screen();
  EXPECT_EQ(column_of(t.screen(), "new session"), 130 - 34 + 3) << t.screen();
  t.send_keys("F4");
  ASSERT_TRUE(gone(t, "new session")) << t.screen();
  resize(t, 140);
  t.send_keys("F4");
  ASSERT_TRUE(t.wait_for_text("new session")) << t.screen();
  EXPECT_EQ(column_of(t.screen(), "new session"), 140 - 34 + 3) << t.screen();
  t.send_keys("F4");
  ASSERT_TRUE(t.wait_for([&] { return column_of(t.screen(), "new session") == 140 - 52 + 3; }))
      << t.screen();
  t.send_keys("F4");
  ASSERT_TRUE(gone(t, "new session")) << t.screen();
  t.send_keys("F4");
  ASSERT_TRUE(t.wait_for_text("new session")) << t.screen();

  resize(t, 119);
  ASSERT_TRUE(gone(t, "new session")) << t.screen();
  // tmux crops the pane at once; the session has taken the new width when its
  // separator spans all of it.
  std::string rule;
  for (int i = 0; i < 119; ++i) rule += "\u2500";
  ASSERT_TRUE(t.wait_for_text(rule)) << t.screen();
  t.send_keys("F6");
  EXPECT_TRUE(t.wait_for_text("the sidebar is not on the screen — F4 shows it")) << t.screen();
  // Too narrow for the column: F4 shows the session in a window.
  t.send_keys("F4");
  ASSERT_TRUE(t.wait_for_text("session")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("new session")) << t.screen();
  t.send_keys("F4");
  ASSERT_TRUE(gone(t, "new session")) << t.screen();

  t.send_keys("C-p");
  ASSERT_TRUE(t.wait_for_text("commands and keys")) << t.screen();
  t.send_keys("-l '/ask'");
  t.send_keys("Enter");
  ASSERT_TRUE(gone(t, "commands and keys")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› /ask")) << t.screen();
  t.send_keys("C-u");
  ASSERT_TRUE(gone(t, "› /ask")) << t.screen();
  quit(t);
}

// Ctrl+Enter as a terminal with the kitty keyboard protocol sends it.
void ctrl_enter(const TmuxRun& t) { t.send_keys("-H 1b 5b 31 33 3b 35 75"); }

TEST(InteractiveServices, SteeringWordsTakenBackBeforeTheTurnHasThemAndCtrlB) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // The first step says something before its call: the words steered in after it stand
  // between that and the answer to them.
  server.push(test::event_stream_answer(test::anthropic_reply(
      {{"Looking first.", "", ""}, {R"({"command":"sleep 20"})", "bash", "toolu_1"}}, "tool_use")));
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"true"})", "bash", "toolu_2"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Done."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "run it");
  ASSERT_TRUE(t.wait_for_text("sleep 20")) << t.screen();

  t.send_keys("-l 'mind the docs'");
  ctrl_enter(t);
  ASSERT_TRUE(t.wait_for_text("↳ mind the docs")) << t.screen();
  // Not taken yet: ↑ brings the words back into the line.
  t.send_keys("Up");
  ASSERT_TRUE(gone(t, "↳ mind the docs")) << t.screen();
  ctrl_enter(t);
  ASSERT_TRUE(t.wait_for_text("↳ mind the docs")) << t.screen();

  t.send_keys("C-b");
  EXPECT_TRUE(t.wait_for_text("the command goes on in the background · /jobs")) << t.screen();
  // The words reach the turn's next request.
  ASSERT_TRUE(server.wait_for_requests(2, 20s));
  EXPECT_NE(server.requests()[1].body.find("mind the docs"), std::string::npos);
  ASSERT_TRUE(t.wait_for_text("Done.")) << t.screen();
  EXPECT_TRUE(gone(t, "↳ mind the docs")) << t.screen();
  const std::string screen = t.screen();
  const int looking = test::screen_place(screen, "Looking first.").first;
  const int steered = test::screen_place(screen, "mind the docs").first;
  const int done = test::screen_place(screen, "Done.").first;
  EXPECT_LT(looking, steered) << screen;
  EXPECT_LT(steered, done) << screen;
}

// Attachments with nothing typed go alone with Enter (a line of spaces is nothing typed);
// Backspace on the empty line takes the newest off first.
TEST(InteractiveServices, AttachmentsGoAloneWithEnterOnABlankLine) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("A red square."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\0\0\0\0",
                        33);
  test::write_file(t.project() / "pic.png", png);
  test::write_file(t.project() / "other.png", png);
  type_line(t, "/attach pic.png");
  ASSERT_TRUE(t.wait_for_text("▤ pic.png")) << t.screen();
  type_line(t, "/attach other.png");
  ASSERT_TRUE(t.wait_for_text("▤ other.png")) << t.screen();
  t.send_keys("BSpace");
  ASSERT_TRUE(gone(t, "▤ other.png")) << t.screen();
  t.send_keys("-l '   '");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A red square.")) << t.screen();
  EXPECT_TRUE(gone(t, "▤ pic.png")) << t.screen();
  EXPECT_NE(t.screen().find("▌ pic.png"), std::string::npos) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  // One image, and no words of the person's with it.
  const std::string body = server.requests()[0].body;
  const std::size_t image = body.find("\"type\":\"image\"");
  ASSERT_NE(image, std::string::npos) << body;
  EXPECT_EQ(body.find("\"type\":\"image\"", image + 1), std::string::npos) << body;
  EXPECT_EQ(body.find("[attachment " + (t.project() / "other.png").string()), std::string::npos)
      << body;
  quit(t);
}

// Enter on an empty line carries the work on after a turn stopped at the limit on steps,
// and after one that ended with steps of the todo list open.
TEST(InteractiveServices, EnterCarriesOnAfterTheLimitOnStepsAndWithOpenSteps) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"items":[{"text":"write it","state":"doing"},{"text":"test it"}]})", "todo",
        "toolu_1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Summed up."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Carried on."), "", ""}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("On again."), "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nsteps = 1\ntodo_continue = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "plan it");
  ASSERT_TRUE(t.wait_for_text("Summed up.")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  ASSERT_EQ(server.requests().size(), 2u);

  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("↻ Enter: continuing")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Carried on.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_NE(server.requests()[2].body.find("pressed Enter to carry the work on"),
            std::string::npos);
  // That turn ended well, but two steps of the list are still open.
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("On again.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 4u);
  EXPECT_NE(server.requests()[3].body.find("pressed Enter to carry the work on"),
            std::string::npos);
  quit(t);
}

TEST(InteractiveServices, DoubleEscOpensTheRewindAndEnterCarriesACutTurnOn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // The answer breaks off at the output limit four times: the turn goes on
  // by itself three times, then stops.
  for (int i = 0; i < 4; ++i)
    server.push(test::event_stream_answer(test::anthropic_reply({{"part", "", ""}}, "max_tokens")));
  server.push(test::event_stream_answer(test::anthropic_reply({{"All of it.", "", ""}})));
  // The turn comes from a saved prompt, which ultra mode does not frame: the cycle reads only
  // framed turns, so the cut turn stays the last one and Enter has it to carry on.
  TmuxOptions options;
  options.config_files = {{"prompts/write-all.md", "write it all\n"}};
  TmuxRun t(server.url("/v1/messages"), "", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/write-all");
  ASSERT_TRUE(t.wait_for_text("broke off at the output limit again")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(4, 10s));

  // Two Escs further apart than 800 ms only record the time (the gap is
  // wide so that a loaded machine reading the first key late cannot bring
  // them within it).
  t.send_keys("Escape");
  std::this_thread::sleep_for(1500ms);
  t.send_keys("Escape");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(t.screen().find("/rewind"), std::string::npos) << t.screen();
  std::this_thread::sleep_for(1000ms);
  // Two within it open the rewind; a loaded machine may read the pair too
  // far apart, so the pair is tried again a few times.
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    t.send_keys("Escape");
    std::this_thread::sleep_for(300ms);
    t.send_keys("Escape");
    opened = t.wait_for_text("/rewind", 4s);
    if (!opened) std::this_thread::sleep_for(1000ms);
  }
  EXPECT_TRUE(opened) << t.screen();
  // The points are a list to choose from: Esc leaves it without going back (past the 800 ms
  // in which it would make a pair with the Esc before it).
  std::this_thread::sleep_for(1200ms);
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for([&] {
    return t.screen().find("/rewind 1 — write it all") == std::string::npos;
  })) << t.screen();
  EXPECT_EQ(server.requests().size(), 4u);

  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("↻ Enter: continuing")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("All of it.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 5u);
  EXPECT_NE(server.requests()[4].body.find("pressed Enter to carry the work on"), std::string::npos);
  // That turn ended as it should: Enter has nothing to carry on.
  t.send_keys("Enter");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.requests().size(), 5u);
  quit(t);
}

TEST(InteractiveServices, GoalLimitsTheContextWindowAndSubagentLanes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/goal limit 1.5h");
  EXPECT_TRUE(t.wait_for_text("goal limits: 1 h 30 min")) << t.screen();
  // Refused words change nothing.
  for (const char* bad : {"/goal limit 0", "/goal limit $0.001", "/goal limit off"}) type_line(t, bad);
  EXPECT_TRUE(t.wait_for_text("goal: a limit is `40 turns`, `3h`, `90m`, `$5`")) << t.screen();
  type_line(t, "/goal limit 2 turns");
  EXPECT_TRUE(t.wait_for_text("goal limits: 2 turns · 1 h 30 min")) << t.screen();


  type_line(t, "/context window 0.2m");
  EXPECT_TRUE(t.wait_for_text("the window of claude-x: 200k")) << t.screen();
  type_line(t, "/context window 1.25k");
  EXPECT_TRUE(t.wait_for_text("`/context window` takes a number of tokens")) << t.screen();
  type_line(t, "/agents lanes 9");
  EXPECT_TRUE(t.wait_for_text("`/agents lanes` takes a number from 1 to 8")) << t.screen();
  quit(t);
}

// A language VEXMOOR_LANG does not name leaves the choice to settings.toml.
TEST(InteractiveServices, AnUnknownLanguageInTheEnvironmentLeavesTheSettingsRussian) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nlanguage = \"ru\"\n";
  TmuxRun t(server.url("/v1/messages"), "", "NO_COLOR=1 VEXMOOR_LANG=de", options);
  ASSERT_TRUE(t.wait_for_text("готов")) << t.screen();
  t.send_keys("F1");
  EXPECT_TRUE(t.wait_for_text("клавиши (F1 — эта таблица")) << t.screen();
  t.send_keys("q");
  quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
