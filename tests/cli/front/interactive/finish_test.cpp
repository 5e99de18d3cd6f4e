// Clicks and live windows of the interactive session, end to end: the real
// program in tmux against the scripted provider on 127.0.0.1, in a temporary
// git project with a temporary home. "/resume " typed asks for the session
// list; clicks select and then act on the `/` menu's rows and the question
// window's rows; `/help` lays its text out in two columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::click_on;
using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// Two conversations with an answer each, then a fresh third: the first two
// are the project's other sessions. Gives their ids, oldest first.
std::vector<std::string> two_then_new(TmuxRun& t) {
  EXPECT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  std::vector<std::string> ids;
  for (const char* words : {"remember the parser", "remember the lexer"}) {
    type_line(t, words);
    EXPECT_TRUE(t.wait_for_text("Answered.")) << t.screen();
    for (const auto& log : test::session_log_files(t)) {
      const std::string id = log.stem().string();
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    type_line(t, "/new");
    EXPECT_TRUE(t.wait_for_text("the conversation has been started afresh: session")) << t.screen();
    t.send_keys("C-l");
  }
  return ids;
}

// Typing "/resume " (without the bare command first) loads the list; a click
// on another session's row selects it, a second click resumes it.
TEST(InteractiveFinish, TypedResumeAsksForTheListAndClicksResume) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  for (int i = 0; i < 2; ++i)
    server.push(test::event_stream_answer(
        test::anthropic_reply({{test::ultra_done("Answered."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::vector<std::string> ids = two_then_new(t);
  ASSERT_EQ(ids.size(), 2u);

  t.send_keys("-l '/resume '");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 2 of 2")) << t.screen();
  const std::string said = " 1 request · claude-x@anthropic · remember the ";
  ASSERT_TRUE(t.wait_for_text(ids[0] + said + "parser")) << t.screen();
  ASSERT_TRUE(t.wait_for_text(ids[1] + said + "lexer")) << t.screen();
  // The ids also stand in the transcript: the rows are found by their words.
  const std::string other =
      t.screen().find("› " + ids[0] + " ") != std::string::npos ? ids[1] : ids[0];
  const std::string row = other + said + (other == ids[0] ? "parser" : "lexer");
  click_on(t, row);
  ASSERT_TRUE(t.wait_for_text("› " + row)) << t.screen();
  EXPECT_NE(t.screen().find("› /resume\n"), std::string::npos) << t.screen();  // the line stays
  click_on(t, row);
  ASSERT_TRUE(t.wait_for_text("session " + other + ": 2 messages in the history")) << t.screen();

  // A click on a command row selects it, the second runs what Enter runs.
  t.send_keys("-l /mod");
  ASSERT_TRUE(t.wait_for_text("› /model")) << t.screen();
  click_on(t, "/accounts");
  ASSERT_TRUE(t.wait_for_text("› /accounts")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› /mod")) << t.screen();
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A session a goal run started is listed by its goal, not by the harness's
// framing of the goal's first turn.
TEST(InteractiveFinish, AGoalRunsSessionIsListedByItsGoal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.set_handler([](const test::ReceivedRequest& r) {
    auto has = [&](std::string_view part) { return r.body.find(part) != std::string::npos; };
    std::string text = test::ultra_done("Hello back.");
    if (has("<untrusted_objective>"))
      text = R"({"verdict":"met","audit":[{"req":"tabs","evidence":"the check passed"}]})";
    else if (has("[vexmoor goal, turn "))
      text = "Tabs are read.\nGOAL: done";
    return test::event_stream_answer(test::anthropic_reply({{text, "", ""}}));
  });
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  // A turn first, so that this session's log is its own before the goal run names one.
  type_line(t, "hello");
  ASSERT_TRUE(t.wait_for_text("Hello back.")) << t.screen();
  const auto goal = test::run_command(
      "cd " + test::shell_quoted(t.project().string()) + " && " + test::home_env_words(t.home()) +
      " ANTHROPIC_API_KEY=sk-test " + test::shell_quoted(test::program_path()) +
      " --model claude-x@anthropic --url " + test::shell_quoted(server.url("/v1/messages")) +
      " --goal 'the parser reads tabs' --check true --goal-turns 2 </dev/null 2>&1");
  ASSERT_EQ(goal.status, 0) << goal.out;
  std::string id;
  for (const auto& log : test::session_log_files(t))
    if (test::read_file(log).find("[vexmoor goal, turn 1") != std::string::npos)
      id = log.stem().string();
  ASSERT_FALSE(id.empty());

  t.send_keys("-l '/resume '");
  ASSERT_TRUE(t.wait_for_text(" · claude-x@anthropic · the parser reads tabs → ")) << t.screen();
  EXPECT_NE(t.screen().find("› " + id + " "), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("[vexmoor goal"), std::string::npos) << t.screen();
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// Clicks on the model's questions: a click highlights a row, a second one
// picks it (or ticks it, on a question of several answers); a tab shows its
// question; "Submit answers" clicked twice sends.
TEST(InteractiveFinish, QuestionWindowTakesClicks) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string ask =
      R"({"questions":[)"
      R"({"question":"Which base?","header":"Base","options":[{"label":"thin crust","description":""},{"label":"deep pan","description":""}],"multiSelect":false},)"
      R"({"question":"Which toppings?","header":"Toppings","options":[{"label":"cheese","description":""},{"label":"olives","description":""},{"label":"basil","description":""}],"multiSelect":true}]})";
  server.push(test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Baking."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "order for me");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  click_on(t, "2. deep pan");
  ASSERT_TRUE(t.wait_for_text("› 2. deep pan")) << t.screen();
  EXPECT_NE(t.screen().find("Which base?"), std::string::npos);  // one click only highlights
  click_on(t, "2. deep pan");
  ASSERT_TRUE(t.wait_for_text("Which toppings?")) << t.screen();
  for (const char* topping : {"3. [ ] basil", "1. [ ] cheese"}) {
    click_on(t, topping);
    click_on(t, topping);
  }
  ASSERT_TRUE(t.wait_for_text("[x] basil")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("[x] cheese")) << t.screen();
  EXPECT_NE(t.screen().find("[ ] olives"), std::string::npos) << t.screen();
  // The first tab brings the first question back, its choice kept.
  click_on(t, "Base");
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  // A tab shows the review as it was left: on its first row.
  click_on(t, "Submit");
  ASSERT_TRUE(t.wait_for_text("Review your answers")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("› 1. Base")) << t.screen();
  // On the review tab too the first click highlights, the second acts.
  click_on(t, "2. Toppings");
  ASSERT_TRUE(t.wait_for_text("› 2. Toppings")) << t.screen();
  click_on(t, "Submit answers");
  ASSERT_TRUE(t.wait_for_text("› Submit answers")) << t.screen();
  click_on(t, "Submit answers");
  ASSERT_TRUE(t.wait_for_text("Baking.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(2));
  const std::string sent = server.requests()[1].body;
  EXPECT_NE(sent.find("deep pan"), std::string::npos) << sent;
  EXPECT_NE(sent.find("cheese"), std::string::npos) << sent;
  EXPECT_NE(sent.find("basil"), std::string::npos) << sent;
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// A question that arrives while the transcript window is open takes its
// place: the window closes and the question shows.
TEST(InteractiveFinish, AQuestionClosesTheTranscriptWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::string ask =
      R"({"questions":[{"question":"Which base?","header":"Base","options":[{"label":"thin crust","description":""},{"label":"deep pan","description":""}],"multiSelect":false}]})";
  auto slow = test::event_stream_answer(test::anthropic_calls({{ask, "question", "call_q"}}));
  slow.first_byte_delay = std::chrono::seconds(4);
  server.push(slow);
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Baking."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "order for me");
  ASSERT_TRUE(server.wait_for_requests(1));
  t.send_keys("C-o");
  ASSERT_TRUE(t.wait_for_text("─ transcript")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Which base?")) << t.screen();
  EXPECT_EQ(t.screen().find("─ transcript"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Baking.")) << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// `/help`: descriptions from column 15, the line's own forms and the keys.
TEST(InteractiveFinish, HelpShowsTwoColumns) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/help");
  ASSERT_TRUE(t.wait_for_text("conversation:")) << t.screen();
  const auto [row, col] = test::screen_place(t.screen(), "/new");
  const auto [drow, dcol] = test::screen_place(t.screen(), "start the conversation afresh");
  ASSERT_GE(row, 0) << t.screen();
  EXPECT_EQ(row, drow);
  EXPECT_EQ(dcol - col, 13) << t.screen();  // "/new" at column 2, its words at 15
  t.send_keys("q");
  ASSERT_TRUE(test::gone(t, "conversation:")) << t.screen();
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

// The `@` word's directory is read once: letters typed after it filter the
// listing held in memory, with no getdents64 (strace).
TEST(InteractiveFinish, MoreLettersReadNoDirectory) {
  using namespace std::chrono_literals;
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("command -v strace >/dev/null 2>&1").status != 0)
    GTEST_SKIP() << "strace is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  for (const char* name : {"main.cpp", "map.cpp", "menu.cpp", "other.cpp"})
    test::write_file(t.project() / "src" / name, "x\n");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l '@src/'");
  ASSERT_TRUE(t.wait_for_text("other.cpp")) << t.screen();
  const std::string pid = t.program_pid();
  ASSERT_FALSE(pid.empty());
  test::StraceRun strace(t, pid, "-y -e trace=getdents64,getdents");
  if (!strace.attached()) GTEST_SKIP() << "strace cannot attach to the program";
  std::this_thread::sleep_for(200ms);
  t.send_keys("-l m");
  ASSERT_TRUE(test::gone(t, "other.cpp")) << t.screen();
  t.send_keys("-l e");
  ASSERT_TRUE(test::gone(t, "main.cpp")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("menu.cpp")) << t.screen();
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(strace.stop());
  // Other threads may read other directories (-y names each descriptor's).
  const std::string listed = (t.project() / "src").string() + ">";
  EXPECT_EQ(test::read_file(strace.trace()).find(listed), std::string::npos)
      << test::read_file(strace.trace());
  t.send_keys("C-u");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); }));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
