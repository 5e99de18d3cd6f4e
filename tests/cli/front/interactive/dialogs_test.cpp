// The menus and dialogs of the interactive session, end to end: the real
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

using test::have_tmux;
using test::TmuxRun;

// The screen's row that begins (after blanks) with the text, or "".
std::string row_starting(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, text.size(), text) == 0) return line;
  }
  return {};
}

// `/` lists the commands in the table's order, the typed word narrows them,
// Enter completes an argument word before it runs anything, and Esc hides
// the menu until the line changes.
TEST(InteractiveDialogs, SlashMenuListsNarrowsAndCompletes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l /");
  ASSERT_TRUE(t.wait_for_text("› /new")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("/resume")) << t.screen();
  // Short names line their descriptions up at column 15.
  const std::string row = row_starting(t.screen(), "› /new");
  EXPECT_EQ(row.find("start the conversation afresh") - row.find("›"),
            std::string("› /new").size() + 8)
      << row;
  t.send_keys("-l mod");
  ASSERT_TRUE(t.wait_for_text("/accounts")) << t.screen();
  EXPECT_FALSE(row_starting(t.screen(), "› /model").empty()) << t.screen();
  EXPECT_TRUE(row_starting(t.screen(), "/new").empty()) << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(t.wait_for([&] { return row_starting(t.screen(), "/accounts").empty(); }))
      << t.screen();
  t.send_keys("-l e");
  EXPECT_TRUE(t.wait_for_text("› /model")) << t.screen();

  t.send_keys("C-u");
  t.send_keys("-l '/effort h'");
  ASSERT_TRUE(t.wait_for_text("deep reasoning")) << t.screen();
  t.send_keys("Enter");
  // The line's trailing space leaves no word to offer: the menu is gone.
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("deep reasoning") == std::string::npos; }))
      << t.screen();
  EXPECT_FALSE(row_starting(t.screen(), "› /effort high").empty()) << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// An `@` word lists the directory it names; Tab writes the entry, a
// directory with its slash and listed at once, a name with a space escaped.
TEST(InteractiveDialogs, AtWordCompletesPaths) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  test::write_file(t.project() / "src" / "main.cpp", "int main() {}\n");
  test::write_file(t.project() / "my file", "x");
  test::write_file(t.project() / ".env.sample", "x");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l '@sr'");
  ASSERT_TRUE(t.wait_for_text("src/")) << t.screen();
  t.send_keys("Tab");
  EXPECT_TRUE(t.wait_for_text("› @src/")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("main.cpp")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l '@.'");
  EXPECT_TRUE(t.wait_for_text(".env.sample")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("-l '@my'");
  ASSERT_TRUE(t.wait_for_text("my file")) << t.screen();
  t.send_keys("Tab");
  EXPECT_TRUE(t.wait_for_text("› @my\\ file")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A `bash` call that writes a Python file through a here-document: the
// prompt shows the body coloured as Python; a typed reason refuses the call
// and reaches the model; two calls of one step are asked one after the other.
TEST(InteractiveDialogs, PermissionPromptShowsTheScriptAndTakesAReason) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string write_py =
      R"({"command":"cat > x.py <<'EOF'\ndef main():\n    return 1\nEOF"})";
  server.push(test::event_stream_answer(test::anthropic_calls({{write_py, "bash", "call_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Understood."), "", ""}})));
  // The refused call would be refused again as decided: the next one writes
  // another file.
  const std::string write_other = R"({"command":"cat > y.py <<'EOF'\nprint(2)\nEOF"})";
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{write_other, "bash", "call_2"}, {R"({"command":"echo second"})", "bash", "call_3"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Both ran."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'write the script'");
  t.send_keys("Enter");
  // An ask of the mode, not the override of a refusal: "allow" and "deny".
  ASSERT_TRUE(t.wait_for_text("2. deny (Esc)")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("1. allow")) << t.screen();
  EXPECT_TRUE(t.wait_for_text(" · awaiting your decision")) << t.screen();
  // The body's keyword and the terminator line come in colour.
  const std::string coloured = t.screen(true);
  EXPECT_NE(coloured.find("m"
                          "def\x1b["),
            std::string::npos)
      << coloured;
  // The terminator in colour, alone on its row (its colour may end before the line does).
  const size_t eof = coloured.find("mEOF");
  ASSERT_NE(eof, std::string::npos) << coloured;
  EXPECT_TRUE(coloured[eof + 4] == '\n' || coloured.compare(eof + 4, 5, "\x1b[39m") == 0)
      << coloured;
  t.send_keys("-l 'too risky'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Understood.")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(t.project() / "x.py"));
  test::write_file(t.home().root() / "all.jsonl", t.session_logs());
  const auto reason = test::run_command(
      "jq -r '.. | strings' " + test::shell_quoted((t.home().root() / "all.jsonl").string()) +
      " | grep -c 'too risky'");
  EXPECT_NE(reason.out, "0\n") << t.session_logs();

  t.send_keys("-l 'try again'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("2. deny (Esc)")) << t.screen();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for_text("echo second")) << t.screen();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for_text("Both ran.")) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(t.project() / "y.py"));
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// The interface offers the question tool; the model's two questions: digits
// pick, the last leads to the review, Enter sends both answers back as the
// call's result.
// The command the open permission question is about: the last `npm run` word
// above its first choice, or "" when no question is open.
std::string asked_about(const std::string& screen) {
  const std::size_t choices = screen.rfind("1. allow");
  if (choices == std::string::npos) return {};
  const std::size_t at = screen.rfind("npm run ", choices);
  if (at == std::string::npos) return {};
  const std::size_t end = screen.find_first_of(" \n", at + 8);
  return screen.substr(at, end - at);
}

// Three calls in one step: the first refused, the second allowed with a rule
// for every `npm run`, the third the first again. The rule does not let the
// refused call through: the person is asked again.
TEST(InteractiveDialogs, ACallRefusedInAStepIsAskedAgainAfterARuleThatCoversIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":"npm run deploy"})", "bash", "call_1"},
                             {R"({"command":"npm run test"})", "bash", "call_2"},
                             {R"({"command":"npm run deploy"})", "bash", "call_3"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Understood."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'test and deploy'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return asked_about(t.screen()) == "npm run deploy"; }))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("2. allow bash(npm run *) for the project")) << t.screen();
  test::press_escape(t);
  ASSERT_TRUE(t.wait_for([&] { return asked_about(t.screen()) == "npm run test"; })) << t.screen();
  t.send_keys("2");
  ASSERT_TRUE(t.wait_for([&] { return asked_about(t.screen()) == "npm run deploy"; }))
      << t.screen();
  t.send_keys("-l 'still no'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Understood.")) << t.screen();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& body = requests[1].body;
  const std::size_t third = body.find(R"("tool_use_id":"call_3")");
  ASSERT_NE(third, std::string::npos) << body;
  EXPECT_NE(body.find("the human answered: still no", third), std::string::npos) << body;
  test::quit(t);
}

TEST(InteractiveDialogs, QuestionDialogSendsBothAnswers) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string ask =
      R"({"questions":[)"
      R"({"question":"Which colour?","header":"Colour","options":[{"label":"red","description":"warm"},{"label":"blue","description":"cool"}],"multiSelect":false},)"
      R"({"question":"Which size?","header":"Size","options":[{"label":"small","description":"s"},{"label":"large","description":"l"}],"multiSelect":false}]})";
  server.push(test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Thanks."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'ask me'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Which colour?")) << t.screen();
  t.send_keys("2");
  ASSERT_TRUE(t.wait_for_text("Which size?")) << t.screen();
  t.send_keys("1");
  ASSERT_TRUE(t.wait_for_text("Review your answers")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› Submit answers")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Thanks.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  // The interface offers the tool it answers.
  const std::string first = server.requests()[0].body;
  EXPECT_NE(first.find(R"("name":"question")"), std::string::npos) << first;
  const std::string sent = server.requests()[1].body;
  EXPECT_NE(sent.find("blue"), std::string::npos) << sent;
  EXPECT_NE(sent.find("small"), std::string::npos) << sent;
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// The model's texts are drawn as the dialog holds them: an escape sequence
// in the question paints nothing, "**" is gone and the header is cut to 12
// columns. Space ticks the highlighted option and the digits go on ticking;
// a paste is the typed answer's first line.
TEST(InteractiveDialogs, AQuestionIsDrawnSafeTicksWithSpaceAndTakesAPaste) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string ask =
      R"({"questions":[)"
      R"({"question":"Paint \u001b[41mred\u001b[0m or **bold**?","header":"Colours and more","options":[{"label":"**red**","description":"warm"},{"label":"blue","description":"cool"},{"label":"green","description":"calm"}],"multiSelect":true},)"
      R"({"question":"Which name?","header":"Name","options":[{"label":"alpha","description":"a"},{"label":"beta","description":"b"}],"multiSelect":false}]})";
  server.push(test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Thanks."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'ask me'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Paint ^[[41mred^[[0m or bold?")) << t.screen();
  const std::string coloured = t.screen(true);
  EXPECT_EQ(coloured.find("\x1b[41m"), std::string::npos) << coloured;
  const std::string screen = t.screen();
  EXPECT_EQ(screen.find("**"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Colours and…"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Colours and more"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Space tick"), std::string::npos) << screen;
  // Space on the first row, then the third by its digit: both ticked.
  t.send_keys("Space");
  t.send_keys("3");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Which name?")) << t.screen();
  t.tmux("set-buffer -b vx " + test::shell_quoted("gamma\nsecond line"));
  t.tmux("paste-buffer -p -r -d -b vx -t 0");
  ASSERT_TRUE(t.wait_for_text("gamma")) << t.screen();
  EXPECT_EQ(t.screen().find("second line"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("› Submit answers")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Thanks.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  const std::string sent = server.requests()[1].body;
  EXPECT_NE(sent.find("? \u2192 **red**; green\\n2. [Name] Which name? \u2192 in their own words: "
                      "gamma\\n"),
            std::string::npos)
      << sent;
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// Joins the rows a long command was folded into, so that a text cut by the fold is found.
std::string unfolded(std::string screen) {
  for (std::size_t at; (at = screen.find("\n  \u21aa ")) != std::string::npos;) screen.erase(at, 7);
  return screen;
}

// A command longer than the rows it gets shows its first rows, counts what is left out and
// shows its last rows, so that its end is on screen before Enter allows it: many lines, or
// one line of 100 KB folded into rows. Ctrl+O shows either whole, PageDown reaches its end.
TEST(InteractiveDialogs, ALongCommandShowsItsHeadItsCountAndItsEnd) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::string lines;
  for (int i = 1; i <= 40; ++i)
    lines += (i > 1 ? "\\n" : "") + std::string("touch f") + std::to_string(i);
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":")" + lines + R"("})", "bash", "call_1"}})));
  const std::string one = ": " + std::string(100 * 1024, 'A') + "; cat ../other/.env";
  server.push(test::event_stream_answer(
      test::anthropic_calls({{R"({"command":")" + one + R"("})", "bash", "call_2"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Kept out."), "", ""}})));
  test::TmuxOptions options;
  options.columns = 80;
  options.rows = 24;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l 'make them'");
  t.send_keys("Enter");
  // 24 rows: a title row, three choices and the rule leave a budget of 12: five first
  // lines, the count, six last lines.
  ASSERT_TRUE(t.wait_for_text("… 29 more lines · Ctrl+O")) << t.screen();
  {
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("  touch f5\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("touch f6\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("touch f34\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  touch f35\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  touch f40\n"), std::string::npos) << screen;
    EXPECT_LT(screen.find("more lines"), screen.find("touch f40")) << screen;
  }
  // Ctrl+O: the whole command a page at a time, its last line in view under the count of
  // the rows between; PgDn walks down to it.
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for_text("rows below · PgDn")) << t.screen();
  {
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("  touch f13\n"), std::string::npos) << screen;
    EXPECT_LT(screen.find("rows below · PgDn"), screen.find("  touch f40\n")) << screen;
  }
  for (int i = 0; i < 3; ++i) t.send_keys("PageDown");
  ASSERT_TRUE(t.wait_for_text("touch f39")) << t.screen();
  t.send_keys("Escape");

  // One line of 100 KB: its first row, the rows left out, and its end, in view at once.
  ASSERT_TRUE(t.wait_for_text("more rows · Ctrl+O")) << t.screen();
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = unfolded(t.screen());
    return screen.find("; cat ../other/.env\n") != std::string::npos;
  })) << t.screen();
  EXPECT_NE(screen.find("  : AAAA"), std::string::npos) << screen;
  EXPECT_LT(screen.find("more rows · Ctrl+O"), screen.find("; cat ../other/.env")) << screen;
  EXPECT_LT(screen.find("; cat ../other/.env"), screen.find("1. ")) << screen;
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("more rows") == std::string::npos; }))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Kept out.")) << t.screen();
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// At 40 columns a long question folds inside the window: its rows, joined
// again, hold every letter of it.
TEST(InteractiveDialogs, ALongQuestionKeepsEveryLetterAtFortyColumns) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string question =
      "Which parser should the reader use for the configuration files it opens at start-up?";
  const std::string ask =
      R"({"questions":[{"question":")" + question +
      R"(","header":"Parser","options":[{"label":"json","description":"the json reader"},)"
      R"({"label":"toml","description":"the toml reader"}],"multiSelect":false}]})";
  server.push(test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}})));
  server.push(test::event_stream_answer(test::anthropic_reply({{"Thanks.\nULTRA: done", "", ""}})));
  test::TmuxOptions options;
  options.columns = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  test::type_line(t, "ask me");
  ASSERT_TRUE(t.wait_for_text("1. json")) << t.screen();
  const std::string screen = t.screen();
  std::istringstream in(screen);
  std::string joined;
  bool in_text = false;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!in_text && line.starts_with("▌ ? ")) {
      in_text = true;
      joined = line.substr(std::string_view("▌ ? ").size());
    } else if (in_text && line.starts_with("▌   ") && !line.starts_with("▌   2.")) {
      joined += " " + line.substr(std::string_view("▌   ").size());
    } else if (in_text) {
      break;
    }
  }
  EXPECT_EQ(joined, question) << screen;
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
