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
  // The session's effort with a request's output ceiling, and the checkout's
  // branch; the key hint no longer fits.
  EXPECT_TRUE(has_line_starting(screen, status + " · effort: high/56k · master")) << screen;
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
  // Below 120 columns, where the sidebar would take the figures.
  size.columns = 118;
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
  EXPECT_TRUE(has_line_starting(
      screen, "claude-x@anthropic · ready · permissions auto · effort: high/56k · "))
      << screen;
  EXPECT_NE(screen.find(" · Ctrl+P commands · F1 keys"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("tokens ·"), std::string::npos) << screen;
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// The status line's segments that come and go, through the real program in
// tmux against the scripted provider on 127.0.0.1: the effort with the
// output ceiling of a request, the rotation step waiting for the turn to
// end, and the hint between two presses of Esc.
using test::type_line;

TEST(InteractiveStatusSegments, EffortCeilingRotationStepAndTheRewindHint) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    test::ScriptedAnswer a =
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Hi."), "", ""}}));
    // Long enough for the rotation key to land while the turn runs.
    a.first_byte_delay = std::chrono::milliseconds(3000);
    return a;
  });
  test::TmuxOptions o;
  o.settings = "sidebar = \"off\"\nrotation = [\"claude-x@anthropic\", \"claude-y@anthropic\"]\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", o);
  // high adds 24576 to the 32000 of the budget: 56576 tokens, 56k.
  ASSERT_TRUE(t.wait_for_text("· effort: high/56k ·")) << t.screen();
  EXPECT_NE(t.screen().find("· rotation 1/2 ·"), std::string::npos) << t.screen();

  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text(" · working")) << t.screen();
  t.send_keys("F2");
  // The switch waits for the turn: the line names where the rotation goes.
  ASSERT_TRUE(t.wait_for_text("· → 2/2 claude-y@anthropic ·")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("claude-y@anthropic · ready", std::chrono::seconds(30)))
      << t.screen();
  EXPECT_EQ(t.screen().find("→ 2/2"), std::string::npos) << t.screen();

  // One Esc at rest arms the rewind for a moment, and the line says so.
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("· Esc again — rewind ·")) << t.screen();
  EXPECT_TRUE(test::gone(t, "Esc again — rewind")) << t.screen();
  test::quit(t);
}

// The effort segment marks a level the settings do not keep for the model
// with "*", until `/effort save` keeps it.
TEST(InteractiveStatusSegments, AnEffortTheSettingsDoNotKeepIsMarkedUntilSaved) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.settings = "sidebar = \"off\"\n\n[efforts]\nclaude-x = \"high\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", o);
  ASSERT_TRUE(t.wait_for_text("· effort: high/56k ·")) << t.screen();
  type_line(t, "/effort medium");
  ASSERT_TRUE(t.wait_for_text("· effort: medium*/")) << t.screen();
  type_line(t, "/effort save");
  ASSERT_TRUE(t.wait_for_text("· effort: medium/")) << t.screen();
  EXPECT_EQ(t.screen().find("medium*"), std::string::npos) << t.screen();
  type_line(t, "/effort high");
  ASSERT_TRUE(t.wait_for_text("· effort: high*/")) << t.screen();
  test::quit(t);
}

// A settings file written with CR LF keeps its line ends when `/effort save` adds the
// model's level to it.
TEST(InteractiveStatusSegments, SavingTheEffortKeepsTheFilesLineEnds) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions o;
  o.settings = "sidebar = \"off\"\r\n# mine\r\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", o);
  ASSERT_TRUE(t.wait_for_text("· effort: ")) << t.screen();
  type_line(t, "/effort low");
  ASSERT_TRUE(t.wait_for_text("· effort: low/")) << t.screen();
  type_line(t, "/effort save");
  ASSERT_TRUE(t.wait_for_text("effort low saved for claude-x")) << t.screen();
  const std::string text = test::read_file(t.home().config_dir() / "settings.toml");
  EXPECT_TRUE(text.starts_with("sidebar = \"off\"\r\n# mine\r\n")) << text;
  EXPECT_NE(text.find("\"claude-x\" = \"low\"\r\n"), std::string::npos) << text;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << at << ": " << text;
  test::quit(t);
}

// The exit-code row of a command of the model's, with what it printed under it.
bool shows_exit_row(const std::string& screen) {
  std::string row;
  for (const auto& l : lines_of(screen))
    if (l.find("echo out1") != std::string::npos && l.find("exit code") != std::string::npos)
      row = l;
  return row.starts_with("! ") && row.find("exit code 4") != std::string::npos &&
         screen.find("    out1\n") != std::string::npos;
}

// The transcript window: the words the model wrote before the call stand before it, apart
// from the answer that follows; the call's output has its exit code, and so has the command
// the person ran with `!`.
void expect_transcript_window(const TmuxRun& t) {
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for_text("╭─ transcript")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("exit code 3")) << t.screen();
  const std::string screen = t.screen();
  const std::size_t before = screen.find("Let me look.");
  const std::size_t call = screen.find("echo out1; echo out2; exit 4");
  const std::size_t code = screen.find("exit code 4");
  const std::size_t after = screen.find("Found it.");
  const std::size_t mine = screen.find("› !echo mine; exit 3");
  ASSERT_NE(before, std::string::npos) << screen;
  ASSERT_NE(call, std::string::npos) << screen;
  ASSERT_NE(code, std::string::npos) << screen;
  ASSERT_NE(after, std::string::npos) << screen;
  ASSERT_NE(mine, std::string::npos) << screen;
  EXPECT_LT(before, call) << screen;
  EXPECT_LT(call, code) << screen;
  EXPECT_LT(code, after) << screen;
  EXPECT_LT(after, mine) << screen;
  EXPECT_LT(mine, screen.find("exit code 3")) << screen;
  EXPECT_EQ(screen.find("Let me look.Found it."), std::string::npos) << screen;
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "╭─ transcript")) << t.screen();
}

// A shell command that exits non-zero is the mild row naming its exit code, with what it
// printed under it; a command the person ran with `!` that exits non-zero is the same mild
// row. So they read live, in the transcript window, and again after the session is resumed.
TEST(InteractiveRows, AShellExitNamesItsCodeLiveInTheWindowAndAfterAResume) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{"Let me look.", "", ""},
                             {R"({"command":"echo out1; echo out2; exit 4"})", "bash", "call_1"}},
                            "tool_use")));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Found it."), "", ""}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Seen it."), "", ""}})));
  TmuxOptions size;
  size.columns = 100;
  size.rows = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", size);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "look");
  ASSERT_TRUE(t.wait_for_text("Found it.")) << t.screen();
  EXPECT_TRUE(shows_exit_row(t.screen())) << t.screen();
  EXPECT_EQ(t.screen().find("× "), std::string::npos) << t.screen();
  test::type_line(t, "!echo mine; exit 3");
  ASSERT_TRUE(t.wait_for_text("! $ echo mine; exit 3 — exit code 3")) << t.screen();
  expect_transcript_window(t);
  // The next message carries the command's note into the history the resume reads.
  test::type_line(t, "and that?");
  ASSERT_TRUE(t.wait_for_text("Seen it.")) << t.screen();
  test::quit(t);

  TmuxOptions again_options = size;
  again_options.directory = t.project();
  TmuxRun again(server.url("/v1/messages"), "-c --permission yolo",
                test::home_env_words(t.home()) + " NO_COLOR=1", again_options);
  ASSERT_TRUE(again.wait_for_text("Seen it.")) << again.screen();
  EXPECT_TRUE(shows_exit_row(again.screen())) << again.screen();
  EXPECT_TRUE(has_line_starting(again.screen(), "! $ echo mine; exit 3 — exit code 3"))
      << again.screen();
  EXPECT_NE(again.screen().find("  ⎿ mine"), std::string::npos) << again.screen();
  expect_transcript_window(again);
  test::quit(again);
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
