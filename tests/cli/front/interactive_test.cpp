// The interactive session end to end: the real program in tmux, on a
// 140×40 window, against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home. Each test is one part of the script and
// starts its own tmux server, so the parts run apart and in parallel.
#include "cli/front/interactive.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cli/restart/restart.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/term_replay.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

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
                             {test::ultra_done("And $x^{10}$ grows."), "", ""}}));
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
  EXPECT_NE(whole.find("\u250c\u2500\u2500\u2500"), std::string::npos) << whole;
  EXPECT_NE(whole.find("x\u00b9\u2070"), std::string::npos) << whole;
  EXPECT_NE(whole.find("fn main() {}"), std::string::npos) << whole;
  // In the answer's text bold is on 42 alone: it starts right before it and
  // ends right after it.
  const std::string styled = t.screen(true);
  const auto row_of = [&](const std::string& text) {
    const std::size_t at = styled.find(text);
    if (at == std::string::npos) return std::string();
    const std::size_t start = styled.rfind('\n', at);
    return styled.substr(start == std::string::npos ? 0 : start + 1,
                         styled.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  };
  const std::string answer_row = row_of("The answer is");
  const std::size_t bold = answer_row.find("\x1b[1m");
  ASSERT_NE(bold, std::string::npos) << answer_row;
  EXPECT_EQ(answer_row.substr(bold + 4, 6), "42\x1b[0m") << answer_row;
  const auto bold_in = [](const std::string& row) {
    for (const char* on : {"[1m", ";1m", "[1;", ";1;"})
      if (row.find(on) != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(bold_in(answer_row.substr(bold + 4))) << answer_row;
  EXPECT_FALSE(bold_in(row_of("grows."))) << row_of("grows.");
  const std::string title = t.format("#{pane_title}");
  EXPECT_TRUE(title.starts_with("\u2713 hi \u00b7 " + t.project().filename().string() +
                                " \u00b7 vexmoor"))
      << title;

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
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Made it."), "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"touch refused"})", "bash", "toolu_2"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Left alone."), "", ""}})));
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

// An edit's prompt shows the change it asks for as a diff, before anything
// is written.
TEST(InteractiveScript, AnEditsPromptShowsItsDiff) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"path":"notes.txt","old":"colour red","new":"colour blue"})", "edit", "toolu_1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Changed."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  test::write_file(t.project() / "notes.txt", "first line\ncolour red\nlast line\n");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l 'make it blue'");
  t.send_keys("Enter");
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return screen.find("deny (Esc)") != std::string::npos;
  })) << screen;
  EXPECT_NE(screen.find("colour red"), std::string::npos) << screen;
  EXPECT_NE(screen.find("colour blue"), std::string::npos) << screen;
  EXPECT_EQ(test::read_file(t.project() / "notes.txt"), "first line\ncolour red\nlast line\n");
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Changed.") != std::string::npos; }))
      << t.screen();
  EXPECT_EQ(test::read_file(t.project() / "notes.txt"), "first line\ncolour blue\nlast line\n");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// At rest with an empty line, Ctrl+C twice quits as Ctrl+D does; a key in
// between disarms the second press.
TEST(InteractiveScript, CtrlCTwiceOnAnEmptyLineQuits) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  // Ctrl+C during the start-up check cancels the start: the keys below are
  // for the session, so wait until typed words reach the input box.
  t.send_keys("-l qzq");
  ASSERT_TRUE(t.wait_for_text("qzq")) << t.screen();
  t.send_keys("BSpace BSpace BSpace");
  ASSERT_TRUE(test::gone(t, "qzq")) << t.screen();
  t.send_keys("C-c");
  t.send_keys("-l x");
  t.send_keys("BSpace");
  t.send_keys("C-c");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(t.ended()) << t.screen();
  t.send_keys("C-c");
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); }))
      << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
  EXPECT_EQ(t.file("stty.before"), t.file("stty.after"));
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
  // Slow enough that the keys below reach a loaded machine's session well before the end.
  auto slow = slow_answer(texts);
  slow.piece_delay = 300ms;
  server.push(slow);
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
  // The count never reached its end ("40 " alone would match a build time of hh:40).
  EXPECT_EQ(screen.find("39 40 "), std::string::npos) << screen;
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

std::vector<std::string> pane_rows(const TmuxRun& t) {
  std::vector<std::string> rows;
  const std::string screen = t.screen();
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    std::string row = screen.substr(at, nl - at);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(std::move(row));
    at = nl + 1;
  }
  return rows;
}

// A row written wider than the window wraps in the terminal and puts the
// rest of a word at the start of the next row: every word of the answer's
// rows but the last of each (the unfinished line is cut at the width on
// purpose) must be whole.
bool whole_words(const std::vector<std::string>& rows) {
  static const std::set<std::string> vocabulary{"Streaming:", "takes", "some", "room", "on",
                                                "the",        "row,",  "end."};
  for (const auto& row : rows) {
    if (row.find("word") == std::string::npos && row.find("room") == std::string::npos) continue;
    std::istringstream in(row);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(std::move(w));
    if (!words.empty()) words.pop_back();
    for (const std::string& w : words) {
      if (w.starts_with("word") && w.size() > 4 &&
          std::all_of(w.begin() + 4, w.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      if (!vocabulary.contains(w)) return false;
    }
  }
  return true;
}

std::uint16_t pane_number(const TmuxRun& t, const std::string& f) {
  return static_cast<std::uint16_t>(std::stoi(t.format(f)));
}

// The window narrowed, then widened, while the answer streams: no row is
// wider than the window, and what the pane shows is what a real terminal
// shows for the same bytes at the same sizes.
TEST(InteractiveScript, AResizeMidAnswerRepaintsWithinTheWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  REQUIRE_TERMINAL_PEER();
  test::ScriptedHttpServer server;
  std::vector<std::string> texts{"Streaming: "};
  for (int i = 1; i <= 30; ++i)
    texts.push_back("word" + std::to_string(i) + " takes some room on the row, ");
  texts.push_back(test::ultra_done("the end."));
  server.push(slow_answer(texts));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  std::vector<test::TermSegment> segments;
  const auto log_size = [&] {
    std::error_code ec;
    return static_cast<std::size_t>(std::filesystem::file_size(t.log_path(), ec));
  };
  std::size_t logged = 0;
  const auto cut = [&] {
    const std::size_t now = log_size();
    segments.back().bytes = t.log().substr(logged, now - logged);
    logged = now;
  };
  segments.push_back({pane_number(t, "#{pane_width}"), pane_number(t, "#{pane_height}"), {}});
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("word2 ")) << t.screen();
  for (int width : {90, 160}) {
    cut();
    t.tmux("resize-window -t 0 -x " + std::to_string(width));
    ASSERT_TRUE(t.wait_for([&] { return pane_number(t, "#{pane_width}") == width; }));
    segments.push_back({pane_number(t, "#{pane_width}"), pane_number(t, "#{pane_height}"), {}});
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(whole_words(pane_rows(t))) << width << "\n" << t.screen();
  }
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("the end.") != std::string::npos; }, 10s))
      << t.screen();
  std::this_thread::sleep_for(300ms);
  cut();
  const std::vector<std::string> shown = pane_rows(t);
  const std::vector<std::string> replayed = test::replayed_rows(test::replay_in_terminal({segments})[0]);
  EXPECT_EQ(shown, replayed);
  EXPECT_TRUE(whole_words(shown)) << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// Enter and the next key in one read: the turn runs, and the key after it
// is not lost.
TEST(InteractiveScript, ALineAndTheNextKeyInOneRead) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Hello there."), "", ""}})));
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
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Plain **text**."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("Plain") != std::string::npos; }))
      << t.screen();
  // The answer's `ULTRA:` line is held back from the shown answer; the cycle says it read it.
  ASSERT_TRUE(t.wait_for_text(std::string(test::kUltraDoneNotice))) << t.screen();
  const std::string shown = t.screen();
  EXPECT_EQ(shown.find("\nULTRA: done\n"), std::string::npos) << shown;
  EXPECT_LT(shown.find("Plain text."), shown.find(test::kUltraDoneNotice)) << shown;
  EXPECT_EQ(t.screen(true).find("\x1b["), std::string::npos) << t.screen(true);
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A usage limit that outlasts the request's own retries: the turn waits for
// the limit's reset, says so in the transcript, and runs again by itself.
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
    return test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("After the wait."), "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("\u21bb limit resets in under a minute \u2014 continuing then (Esc cancels)"))
      << t.screen();
  EXPECT_NE(t.screen().find("answered 429"), std::string::npos) << t.screen();
  ASSERT_TRUE(
      t.wait_for([&] { return t.screen().find("After the wait.") != std::string::npos; }, 8s))
      << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A refused key ends the turn with one error row and offers the sign-in.
TEST(InteractiveScript, ARefusedKeyShowsOneErrorAndTheSignIn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(
        401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
        {{"content-type", "application/json"}});
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  t.send_keys("-l hi");
  t.send_keys("Enter");
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return screen.find("sign in to") != std::string::npos;
  })) << screen;
  const std::size_t error = screen.find("error: ");
  ASSERT_NE(error, std::string::npos) << screen;
  EXPECT_EQ(screen.find("error: ", error + 1), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter (or Ctrl+L) sign in to"), std::string::npos) << screen;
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
  // The sanitizers' report of the crash comes first, and takes its time on a loaded machine.
  ASSERT_TRUE(t.wait_for([&] { return t.ended() && !t.file("stty.after").empty(); },
                         std::chrono::seconds(60)))
      << t.screen();
  EXPECT_EQ(modes(t), "000");
  EXPECT_EQ(t.file("stty.after"), t.file("stty.before"));
  EXPECT_NE(t.file("status"), "0\n");
}

// The terminal going away (its window closed: a hangup) ends the session in
// order as a quit does, the terminal's modes given back, with the hangup's
// status, so that whatever ran the program sees it did not end by itself.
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
  EXPECT_EQ(t.file("status"), "129\n") << t.file("stderr");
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

// The tools' output cap edited in settings.toml while the session runs holds
// for the next turn's commands, as the settings window's edit does.
TEST(InteractiveScript, AnOutputCapEditedInTheFileHoldsForTheNextTurn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string yes = R"({"command":"head -c 5000 /dev/zero | tr '\\0' y"})";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls({{yes, "bash", "toolu_1"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("First."), "", ""}})));
  server.push(test::event_stream_answer(test::anthropic_calls({{yes, "bash", "toolu_2"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Second."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo");
  ASSERT_TRUE(t.wait_for([&] { return modes(t) == "111"; })) << t.screen();
  const auto shown = [&](const char* text) {
    return t.wait_for([&] { return t.screen().find(text) != std::string::npos; });
  };

  t.send_keys("-l 'print it'");
  t.send_keys("Enter");
  ASSERT_TRUE(shown("First.")) << t.screen();
  test::write_file(t.home().config_dir() / "settings.toml",
                   "sidebar = \"off\"\ntool_output_bytes = \"2 KiB\"\n");
  ASSERT_TRUE(shown("settings.toml was changed outside this session")) << t.screen();
  t.send_keys("-l 'once more'");
  t.send_keys("Enter");
  ASSERT_TRUE(shown("Second.")) << t.screen();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto whole_outputs = [](const std::string& body) {
    const std::string run(4000, 'y');
    size_t n = 0;
    for (size_t at = body.find(run); at != std::string::npos; at = body.find(run, at + 5000)) ++n;
    return n;
  };
  EXPECT_EQ(whole_outputs(requests[1].body), 1u);
  // The first output stays whole in the history; the second is cut to 2 KiB.
  EXPECT_EQ(whole_outputs(requests[3].body), 1u);
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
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
