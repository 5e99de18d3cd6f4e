// The model's question dialog and pastes into the windows' fields, end to
// end: the real program in tmux against the scripted provider on 127.0.0.1,
// in a temporary git project with a temporary home. Tab, Shift+Tab and the
// arrows move between the questions and leave the permission mode alone;
// Esc clears typed words before it cancels; a pasted line break (a CR, as
// terminals send it) ends the typed answer; the memory form and the key
// palette's filter take a paste where the person sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::paste_text;
using test::TmuxRun;
using test::type_line;

const std::string kTwoQuestions =
    R"({"questions":[)"
    R"({"question":"Which base?","header":"Base","options":[{"label":"thin crust","description":""},{"label":"deep pan","description":""}],"multiSelect":false},)"
    R"({"question":"Which toppings?","header":"Toppings","options":[{"label":"cheese","description":""},{"label":"olives","description":""}],"multiSelect":true}]})";

void ask_twice(test::ScriptedHttpServer& server) {
  for (const char* words : {"Noted.", "Baking."}) {
    server.push(
        test::event_stream_answer(test::anthropic_calls({{kTwoQuestions, "question", "call_q"}})));
    server.push(
        test::event_stream_answer(test::anthropic_reply({{test::ultra_done(words), "", ""}})));
  }
}

TEST(InteractiveQuestionDialog, KeysMoveBetweenQuestionsAndTypedWordsClearBeforeACancel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  ask_twice(server);
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("permissions auto")) << t.screen();
  type_line(t, "order for me");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();

  // Tab, Right and Shift+Tab move over the tabs (the review tab last) and
  // wrap; the permission mode stays.
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("Which toppings?")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("Review your answers")) << t.screen();
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  t.send_keys("BTab");
  ASSERT_TRUE(t.wait_for_text("Review your answers")) << t.screen();
  t.send_keys("BTab");
  ASSERT_TRUE(t.wait_for_text("Which toppings?")) << t.screen();
  t.send_keys("Left");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  EXPECT_NE(t.screen().find("permissions auto"), std::string::npos) << t.screen();

  // Up on the first row wraps to the typed answer.
  t.send_keys("Up");
  ASSERT_TRUE(t.wait_for_text("› 3. type your own answer")) << t.screen();
  t.send_keys("-l 'on second thought'");
  ASSERT_TRUE(t.wait_for_text("› 3. on second thought")) << t.screen();
  // The cursor stands after the typed words, on their row.
  {
    const std::string screen = t.screen();
    const std::size_t at = screen.find("› 3. on second thought");
    const auto row = std::count(screen.begin(), screen.begin() + static_cast<long>(at), '\n');
    EXPECT_EQ(t.format("#{cursor_y}"), std::to_string(row)) << screen;
    // "▌ " and "› " before the row's words, each character one column wide.
    const std::size_t columns = 2 + std::string("3. on second thought").size() + 2;
    EXPECT_EQ(t.format("#{cursor_x}"), std::to_string(columns)) << screen;
  }
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("› 3. type your own answer")) << t.screen();
  EXPECT_NE(t.screen().find("Which base?"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_NE(server.requests()[1].body.find("closed the questions"), std::string::npos)
      << server.requests()[1].body;
  EXPECT_EQ(server.requests()[1].body.find("on second thought"), std::string::npos);

  // A two-line paste with a CR between the lines: the first line is the
  // answer, and no "^M" reaches the screen or the model.
  type_line(t, "order again");
  // The first round's questions stay in the conversation: wait for the dialog itself.
  ASSERT_TRUE(t.wait_for_text("Esc answer in the chat")) << t.screen();
  paste_text(t, "stuffed crust\rwith extra cheese");
  ASSERT_TRUE(t.wait_for_text("› 3. stuffed crust")) << t.screen();
  EXPECT_EQ(t.screen().find("^M"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("extra cheese"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Which toppings?")) << t.screen();
  t.send_keys("1");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("› Submit answers")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Baking.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(4));
  const std::string sent = server.requests()[3].body;
  EXPECT_NE(sent.find("stuffed crust"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("^M"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("extra cheese"), std::string::npos) << sent;
  EXPECT_NE(sent.find("cheese"), std::string::npos) << sent;
  EXPECT_NE(t.screen().find("permissions auto"), std::string::npos) << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A paste while the memory form or the palette is open lands in its field,
// and nothing of it waits in the input line under the window.
// While a question waits, F1 and Ctrl+O still open their windows and F4 still
// turns the sidebar round; the question stays and is answered after.
TEST(InteractiveQuestionDialog, TheWindowKeysStillWorkBesideAQuestion) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_calls({{kTwoQuestions, "question", "call_q"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Baking."), "", ""}})));
  test::TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "order for me");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  struct Case {
    const char* key;
    const char* shows;
  };
  for (const Case& c : {Case{"F1", "─ keys"}, Case{"C-o", "─ transcript"}}) {
    t.send_keys(c.key);
    ASSERT_TRUE(t.wait_for_text(c.shows)) << c.key << "\n" << t.screen();
    t.send_keys("Escape");
    ASSERT_TRUE(test::gone(t, c.shows)) << c.key << "\n" << t.screen();
  }
  // Round as F4 goes: wide at 140 columns, then hidden.
  ASSERT_TRUE(t.wait_for_text("│ F4 · F6 rows")) << t.screen();
  t.send_keys("F4");
  t.send_keys("F4");
  ASSERT_TRUE(test::gone(t, "F4 · F6 rows")) << t.screen();
  EXPECT_NE(t.screen().find("Which base?"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Which toppings?")) << t.screen();
  test::quit(t);
}

TEST(InteractivePastes, TheMemoryFormAndThePaletteFilterTakeThePaste) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/memory add proj.test runs ctest");
  ASSERT_TRUE(t.wait_for_text("remembered `proj.test`")) << t.screen();
  type_line(t, "/memory");
  ASSERT_TRUE(t.wait_for_text("─ 1 fact")) << t.screen();
  paste_text(t, "qzfilter\r\nsecond");
  ASSERT_TRUE(t.wait_for_text("/qzfilter · 0 of 1 fact")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("C-n");
  ASSERT_TRUE(t.wait_for_text("memory · a new fact")) << t.screen();
  paste_text(t, "qz.build\rsecond line");
  ASSERT_TRUE(t.wait_for_text("qz.build")) << t.screen();
  EXPECT_EQ(t.screen().find("second line"), std::string::npos) << t.screen();
  t.send_keys("Tab");
  paste_text(t, "uses ninja\nand more");
  ASSERT_TRUE(t.wait_for_text("uses ninja")) << t.screen();
  EXPECT_EQ(t.screen().find("and more"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("qz.build  uses ninja")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "type to filter")) << t.screen();
  // Nothing of the pastes waits in the input line.
  EXPECT_NE(t.screen().find("\n›\n"), std::string::npos) << t.screen();

  t.send_keys("C-p");
  ASSERT_TRUE(t.wait_for_text("commands and keys")) << t.screen();
  paste_text(t, "yolo\rmode");
  ASSERT_TRUE(t.wait_for_text("│ › yolo  ")) << t.screen();  // the filter's row
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text(" YOLO ")) << t.screen();
  EXPECT_NE(t.screen().find("\n›\n"), std::string::npos) << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
