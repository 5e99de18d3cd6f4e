// The interactive session end to end: the real program in tmux, on a
// 140×40 window, against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home. Each test is one part of the script and
// starts its own tmux server, so the parts run apart and in parallel.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/interactive.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxRun;

std::string quoted(const std::string& s) { return test::shell_quoted(s); }
std::string modes(const TmuxRun& t) { return t.modes(); }

// The enter sequences are the first bytes the terminal gets: reports and
// the keyboard protocol (37 bytes), then the alternate screen and the mouse
// (24 bytes).
TEST(InteractiveScript, TheSessionTakesTheTerminalFirst) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << modes(t) << t.screen();
  const std::string log = t.log();
  ASSERT_GE(log.size(), 61u) << log;
  EXPECT_EQ(log.substr(0, 37), "\x1b[?2004h\x1b[?1004h\x1b[?2048h\x1b[>1u\x1b]11;?\x1b\\");
  EXPECT_EQ(log.substr(37, 24), "\x1b[?1049h\x1b[?1002h\x1b[?1006h");
}

// An answer of Markdown in pieces 0.1 s apart: it shows as it comes, then
// whole; a quit leaves the transcript in the terminal's scrollback and says
// how to resume.
TEST(InteractiveScript, AnAnswerStreamsAndAQuitLeavesTheTranscript) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::ScriptedAnswer answer = test::event_stream_answer(
      test::anthropic_reply({{"The answer is **42**.\n\n", "", ""},
                             {"```rust\nfn main() {}\n```\n\n", "", ""},
                             {"| a | b |\n|---|---|\n| 1 | 2 |\n\n", "", ""},
                             {"And $x^{10}$ grows.", "", ""}}));
  answer.piece = 120;
  answer.piece_delay = 100ms;
  server.push(answer);
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("\u258c hi") != std::string::npos; }))
      << t.screen();
  std::string first;
  ASSERT_TRUE(t.wait_for([&] {
    first = t.screen();
    return first.find("The answer is") != std::string::npos;
  })) << first;
  EXPECT_EQ(first.find("grows."), std::string::npos) << "the answer came whole:\n" << first;
  std::string whole;
  ASSERT_TRUE(t.wait_for([&] {
    whole = t.screen();
    return whole.find("input 10 \u00b7 answer 5") != std::string::npos;
  })) << whole;
  EXPECT_NE(whole.find("grows."), std::string::npos) << whole;
  EXPECT_TRUE(t.format("#{pane_title}").starts_with("\u2713 hi \u00b7 ")) << t.format("#{pane_title}");

  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
  EXPECT_NE(t.file("stderr").find("Resume this session with:\nvexmoor --resume "),
            std::string::npos)
      << t.file("stderr");
  const std::string scrollback = t.tmux("capture-pane -p -t 0 -S -100").out;
  EXPECT_NE(scrollback.find("The answer is"), std::string::npos) << scrollback;
  EXPECT_NE(t.session_logs().find("And $x^{10}$ grows."), std::string::npos);
}

// A call the permission mode asks about waits for the person: its allow key
// runs it; Esc refuses it, nothing runs, and the log keeps the refusal.
TEST(InteractiveScript, APermissionPromptAllowsOrRefusesACall) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"touch made"})", "bash", "toolu_1"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Made it.", "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"touch refused"})", "bash", "toolu_2"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Left alone.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const auto prompt_shown = [&] { return t.screen().find("deny (Esc)") != std::string::npos; };

  t.send_keys("-l 'make the file'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(prompt_shown)) << t.screen();
  EXPECT_NE(t.screen().find("touch made"), std::string::npos) << t.screen();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Made it.") != std::string::npos; }))
      << t.screen();
  EXPECT_TRUE(std::filesystem::exists(t.project() / "made"));

  t.send_keys("-l 'and another'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(prompt_shown)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Left alone.") != std::string::npos; }))
      << t.screen();
  EXPECT_FALSE(std::filesystem::exists(t.project() / "refused"));
  EXPECT_NE(t.session_logs().find("refused"), std::string::npos);
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// An answer slow enough to be interrupted: one text block a piece, 0.1 s
// apart.
test::ScriptedAnswer slow_answer(const std::vector<std::string>& texts) {
  std::vector<test::ReplyBlock> blocks;
  for (const std::string& text : texts) blocks.push_back({text, "", ""});
  test::ScriptedAnswer a = test::event_stream_answer(test::anthropic_reply(blocks));
  a.piece = 120;
  a.piece_delay = 100ms;
  return a;
}

// Ctrl+C while the answer streams stops the turn; what was typed meanwhile
// comes back into the input.
TEST(InteractiveScript, CtrlCStopsTheTurnAndGivesBackTheQueue) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::vector<std::string> texts{"Counting: "};
  for (int i = 1; i <= 40; ++i) texts.push_back(std::to_string(i) + " ");
  server.push(slow_answer(texts));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l count");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Counting: 1") != std::string::npos; }))
      << t.screen();
  t.send_keys("-l first");
  t.send_keys("Enter");
  t.send_keys("-l second");
  t.send_keys("Enter");
  t.send_keys("C-c");
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return screen.find("\u2a2f interrupted") != std::string::npos;
  })) << screen;
  EXPECT_EQ(screen.find("40 "), std::string::npos) << screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return screen.find("first") != std::string::npos && screen.find("second") != std::string::npos;
  })) << screen;
  EXPECT_EQ(server.requests().size(), 1u);
  t.send_keys("C-c");  // clears the input
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

// Enter and the next key in one read: the turn runs, and the key after it
// is not lost.
TEST(InteractiveScript, ALineAndTheNextKeyInOneRead) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Hello there.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l 'hi\r/'");  // a carriage return between the two
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return screen.find("Hello there.") != std::string::npos;
  })) << screen;
  EXPECT_NE(screen.find("\u203a /"), std::string::npos) << screen;
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// Without colours the screen carries no style escapes at all.
TEST(InteractiveScript, NoColourMeansNoEscapes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_reply({{"Plain **text**.", "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Plain") != std::string::npos; }))
      << t.screen();
  EXPECT_EQ(t.screen(true).find("\x1b["), std::string::npos) << t.screen(true);
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A usage limit that outlasts the request's own retries: the turn waits for
// the limit's reset and runs again by itself.
TEST(InteractiveScript, AUsageLimitIsWaitedOutAndTheTurnRunsAgain) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // Limited for the first 1.5 s of the turn.
  auto limited_until = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  server.set_handler([limited_until](const test::ReceivedRequest&) {
    const auto now = std::chrono::steady_clock::now();
    if (!*limited_until) *limited_until = now + 1500ms;
    if (now < **limited_until)
      return test::http_answer(
          429,
          R"({"type":"error","error":{"type":"rate_limit_error","message":"usage limit reached","resets_in_seconds":2}})",
          {{"content-type", "application/json"}});
    return test::event_stream_answer(test::anthropic_reply({{"After the wait.", "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(
      t.wait_for([&] { return t.screen().find("answered 429") != std::string::npos; }))
      << t.screen();
  ASSERT_TRUE(
      t.wait_for([&] { return t.screen().find("After the wait.") != std::string::npos; }, 8s))
      << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A crash gives the terminal back as it was found.
TEST(InteractiveScript, AFatalSignalGivesTheTerminalBack) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const std::string program = t.program_pid();
  ASSERT_FALSE(program.empty()) << "the program's process was not found";
  test::run_command("kill -SEGV " + program);
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
  EXPECT_NE(t.file("status"), "0\n");
}

// The terminal going away (its window closed: a hangup) ends the session as
// a quit does: status 0, the terminal's modes given back.
TEST(InteractiveScript, AClosedTerminalIsAQuit) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const std::string program = t.program_pid();
  ASSERT_FALSE(program.empty()) << "the program's process was not found";
  test::run_command("kill -HUP " + program);
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
}

// Without a terminal on standard output there is no interactive mode: the
// sentence says what to use instead, and the status is 2.
TEST(InteractiveScript, WithoutATerminalTheModeIsRefused) {
  test::TempHome home;
  test::TempDir project;
  test::ScriptedHttpServer server;
  const auto r = test::run_command(
      "cd " + quoted(project.path().string()) + " && ANTHROPIC_API_KEY=sk-test " +
      quoted(test::program_path()) + " --model claude-x@anthropic --url " +
      quoted(server.url("/v1/messages")) + " > f 2> err; echo $?");
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(test::read_file(project.path() / "err"),
            "vexmoor: the interactive mode is unavailable (stdout is not a terminal); use "
            "`vexmoor -p \"prompt\"`\n");
  EXPECT_EQ(test::read_file(project.path() / "f"), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST(InteractiveFarewell, TheNoteAndTheResumeHint) {
  EXPECT_EQ(interactive_farewell_text(std::nullopt, std::nullopt), "");
  EXPECT_EQ(interactive_farewell_text(std::nullopt, "20261214-abc"),
            "Resume this session with:\nvexmoor --resume 20261214-abc\n");
  EXPECT_EQ(interactive_farewell_text("the session's last lines may not have reached the disk: x",
                                      "a\x1b[2Jb"),
            "vexmoor: the session's last lines may not have reached the disk: x\n"
            "Resume this session with:\nvexmoor --resume a^[[2Jb\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
