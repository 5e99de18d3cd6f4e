// Slash commands and window keys, end to end: /help's topics, /schedule with
// the schedules off, /todo, /goal, /wt, the choice prompt of /new and
// /restart with a background job running, the jobs window, /restart during a
// turn and the sidebar's focus (F6). The real program in tmux against the
// scripted provider on 127.0.0.1, in a temporary git project and home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/term_replay.h"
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

TEST(InteractiveCommandsMore, HelpTopicsScheduleNoticeTodoGoalAndWt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  // In ultra mode the goal is planned first: the plan of one step, its critique, then the
  // goal's turn after the workflow, and the worker's judgement.
  for (const char* answer :
       {"```\n## look\nkind: check\ncommand: true\n```", "KEEP", "On it.",
        R"({"verdict":"met","audit":[{"req":"hello","evidence":"it said so"}],"reason":"done"})"})
    server.push(test::event_stream_answer(test::anthropic_reply({{answer, "", ""}})));
  TmuxOptions options;
  options.settings = "sidebar = \"off\"\nschedules = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/help GOAL");
  ASSERT_TRUE(t.wait_for_text("help · goal")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("goal — a condition the session works toward")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "help · goal")) << t.screen();
  type_line(t, "/help goals");
  EXPECT_TRUE(t.wait_for_text("there is no help topic `goals` — the topics: goal, flow"))
      << t.screen();

  type_line(t, "/schedule 18:00 stand up");
  EXPECT_TRUE(t.wait_for_text("schedules are off: `schedules = \"on\"` in settings.toml"))
      << t.screen();

  type_line(t, "/todo add write the tests");
  EXPECT_TRUE(t.wait_for_text("todo: 0/1 done")) << t.screen();
  type_line(t, "/todo done 3x");
  EXPECT_TRUE(t.wait_for_text("`/todo` — the window · `/todo add TEXT`")) << t.screen();
  type_line(t, "/todo done #1");
  EXPECT_TRUE(t.wait_for_text("todo: 1/1 done")) << t.screen();

  type_line(t, "/wt");
  EXPECT_TRUE(t.wait_for_text("/wt PROMPT — a worktree for this prompt, and the session in it"))
      << t.screen();
  // A repository without a commit has no HEAD to branch from: git's own words come back.
  type_line(t, "/wt fix the parser");
  EXPECT_TRUE(t.wait_for_text("git worktree add -b pr/fix-the-parser-")) << t.screen();

  // A goal's first request, its plan's, carries the goal's words; the plan waits for the
  // person, and after its workflow the goal's turn runs and the worker judges it.
  type_line(t, "/goal say hello");
  EXPECT_TRUE(t.wait_for_text("◎ goal · no ceiling")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("F no cache · Esc cancel")) << t.screen();
  ASSERT_GE(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("say hello"), std::string::npos);
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("On it.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("◎ goal met")) << t.screen();
  type_line(t, "/goal off");
  EXPECT_TRUE(t.wait_for_text("goal cleared")) << t.screen();
  quit(t);
}

// A paste of several lines into a new todo step (tmux sends its line breaks
// as carriage returns, as terminals do) keeps the first line with no "^M";
// /todo opens on the first step ready to do, not on a done one above it.
TEST(InteractiveCommandsMore, TheTodoWindowTakesAPasteAndOpensOnTheReadyStep) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/todo add first step");
  ASSERT_TRUE(t.wait_for_text("todo: 0/1 done")) << t.screen();
  type_line(t, "/todo done #1");
  ASSERT_TRUE(t.wait_for_text("todo: 1/1 done")) << t.screen();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("todo · 1/1")) << t.screen();
  t.send_keys("C-n");
  const auto file = t.home().root() / "paste.txt";
  test::write_file(file, "pasted step\nits second line\n");
  t.tmux("load-buffer -b vx " + test::shell_quoted(file.string()));
  t.tmux("paste-buffer -p -d -b vx -t 0");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("todo · 1/2")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("pasted step")) << t.screen();
  EXPECT_EQ(t.screen().find("^M"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("its second line"), std::string::npos) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "todo · 1/2")) << t.screen();
  type_line(t, "/todo");
  ASSERT_TRUE(t.wait_for_text("todo · 1/2")) << t.screen();
  std::string pasted_row;
  std::istringstream rows(t.screen());
  for (std::string row; std::getline(rows, row);)
    if (row.find("pasted step") != std::string::npos) pasted_row = row;
  EXPECT_NE(pasted_row.find("▸"), std::string::npos) << t.screen();
  test::press_escape(t);
  quit(t);
}

// With a background job running, /new and /restart ask first; Esc stays.
// /jobs opens the jobs window, Enter the job's output, Esc goes back.
TEST(InteractiveCommandsMore, NewAndRestartAskWhileAJobRunsAndTheJobsWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"echo started; sleep 300"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Started it."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "start the job");
  ASSERT_TRUE(t.wait_for_text("Started it.")) << t.screen();

  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("/new · what this conversation leaves behind")) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("background jobs running: 1 — kept: they end into the new conversation"))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text(
      "Enter — start afresh · s — stop the jobs and the subagents first · Esc — stay"))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "what this conversation leaves behind")) << t.screen();

  type_line(t, "/restart");
  ASSERT_TRUE(t.wait_for_text("/restart · what this session carries over")) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("background jobs running: 1 — kept: handed over to the restarted session"))
      << t.screen();
  t.send_keys("x");
  ASSERT_TRUE(gone(t, "what this session carries over")) << t.screen();
  EXPECT_EQ(t.screen().find("│ x"), std::string::npos) << "the dismissing key was passed on";

  type_line(t, "/jobs");
  ASSERT_TRUE(t.wait_for_text("s · echo started; sleep 300")) << t.screen();
  EXPECT_EQ(t.screen().find("job 1 · running"), std::string::npos) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("started")) << t.screen();
  EXPECT_TRUE(gone(t, "↑↓ choose · Enter the output")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("↑↓ choose · Enter the output · k stop · Esc close")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "↑↓ choose · Enter the output")) << t.screen();
  // The first quit names the running job; the second goes.
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("1 background job is running")) << t.screen();
  quit(t);
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

// /jobs lists the newest job first, and a running job's age moves while the
// session stands idle, in the window and in the sidebar.
TEST(InteractiveCommandsMore, JobsNewestFirstWithAnAgeThatMoves) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"echo first; sleep 300"})", "job_start", "toolu_1"},
       {R"({"command":"echo second; sleep 300"})", "job_start", "toolu_2"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Started both."), "", ""}})));
  test::TmuxOptions wide;
  wide.columns = 160;
  wide.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", wide);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "start the jobs");
  ASSERT_TRUE(t.wait_for_text("Started both.")) << t.screen();
  // The age of a job's row, as the screen shows it after "job N · ".
  const auto age = [&](const std::string& screen, const std::string& job) -> long {
    const std::size_t at = screen.find(job + " · ");
    if (at == std::string::npos) return -1;
    return std::strtol(screen.c_str() + at + job.size() + 4, nullptr, 10);
  };
  // The sidebar's rows: the newest first, the clock moving with no turn.
  ASSERT_TRUE(t.wait_for(
      [&] {
        const std::string screen = t.screen();
        const std::size_t second = screen.find("echo second; sleep 300 · ");
        const std::size_t first = screen.find("echo first; sleep 300 · ");
        return second != std::string::npos && first != std::string::npos && second < first &&
               std::strtol(screen.c_str() + first + std::string("echo first; sleep 300 · ").size(),
                           nullptr, 10) >= 2;
      },
      30s))
      << t.screen();
  type_line(t, "/jobs");
  ASSERT_TRUE(t.wait_for_text("↑↓ choose · Enter the output")) << t.screen();
  const std::string screen = t.screen();
  ASSERT_LT(screen.find("job 2 · "), screen.find("job 1 · ")) << screen;
  const long then = age(screen, "job 1");
  ASSERT_GE(then, 0) << screen;
  EXPECT_TRUE(t.wait_for([&] { return age(t.screen(), "job 1") >= then + 2; }, 30s)) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "↑↓ choose · Enter the output")) << t.screen();
}

// /restart while a turn runs waits for it, then restarts in place.
TEST(InteractiveCommandsMore, RestartDuringATurnWaitsForItsEnd) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  REQUIRE_TERMINAL_PEER();
  test::ScriptedHttpServer server;
  test::ScriptedAnswer slow =
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Slow one."), "", ""}}));
  slow.first_byte_delay = 2500ms;
  server.push(std::move(slow));
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "take your time");
  type_line(t, "/restart");
  EXPECT_TRUE(t.wait_for_text("the restart waits for the turn to end")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("restarted", 30s)) << t.screen() << t.file("stderr");
  // The answer stood on the screen before the restart took it.
  EXPECT_TRUE(test::first_screen_showing(test::frame_screens(t.log(), 140, 40), "Slow one."));
  quit(t);
}

// /restart asked during a turn while a background job runs: at the turn's end
// the person is asked about the job instead of the session restarting.
TEST(InteractiveCommandsMore, RestartAfterATurnAsksAboutRunningJobs) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls(
      {{R"({"command":"echo started; sleep 300"})", "job_start", "toolu_1"}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Started it."), "", ""}})));
  server.push(test::silent_answer());
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "start the job");
  ASSERT_TRUE(t.wait_for_text("Started it.")) << t.screen();
  type_line(t, "take your time");
  ASSERT_TRUE(t.wait_for([&] { return server.requests().size() == 3; })) << t.screen();
  type_line(t, "/restart");
  ASSERT_TRUE(t.wait_for_text("the restart waits for the turn to end")) << t.screen();
  t.send_keys("C-c");
  ASSERT_TRUE(t.wait_for_text("/restart · what this session carries over")) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("background jobs running: 1 — kept: handed over to the restarted session"))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "what this session carries over")) << t.screen();
  t.send_keys("C-d");
  ASSERT_TRUE(t.wait_for_text("1 background job is running")) << t.screen();
  quit(t);
}

// F6 puts the focus on the sidebar's first row, the title, which opens the
// models window; Down walks the rows and Enter runs one (the Todo heading
// opens the list) and gives the keys back, as Esc does.
TEST(InteractiveCommandsMore, FSixFocusesTheSidebarAndEnterRunsTheRow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/todo add write the tests");
  ASSERT_TRUE(t.wait_for_text("│ Todo")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("│ ⎇ ")) << t.screen();
  t.send_keys("F6");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "┬ Models")) << t.screen();
  // Enter gave the keys back; the name, the branch and the model stand
  // between the title and the list.
  t.send_keys("F6");
  for (int i = 0; i < 4; ++i) t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("○ #1 write the tests")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "○ #1 write the tests")) << t.screen();
  // Esc drops the focus: the next letters reach the input line.
  t.send_keys("F6");
  t.send_keys("Escape");
  t.send_keys("-l abc");
  EXPECT_TRUE(t.wait_for_text("abc")) << t.screen();
  t.send_keys("C-u");
  quit(t);
}

// At 40 columns the descriptions of /help and of the key table (F1) wrap
// under themselves, not at the window's edge.
TEST(InteractiveCommandsMore, HelpAndTheKeyTableWrapUnderTheirDescriptions) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  // The row after the one holding the key: its text starts in the column
  // where the key's description starts.
  auto wraps_under = [&](const std::string& key, const std::string& description) {
    const std::string screen = t.screen();
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::size_t at = lines[i].find(description);
      if (lines[i].find(key) == std::string::npos || at == std::string::npos) continue;
      const std::string& next = lines[i + 1];
      const std::size_t bar = next.find("│");
      const std::size_t text = bar == std::string::npos
                                   ? std::string::npos
                                   : next.find_first_not_of(' ', bar + std::string("│").size());
      return ::testing::AssertionResult(text == at) << "row " << i + 1 << " of\n" << screen;
    }
    return ::testing::AssertionFailure() << "no row with " << key << "\n" << screen;
  };
  type_line(t, "/help");
  ASSERT_TRUE(t.wait_for_text("start the")) << t.screen();
  EXPECT_TRUE(wraps_under("/new", "start the"));
  t.send_keys("Escape");
  ASSERT_TRUE(gone(t, "start the")) << t.screen();
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("send; Shift+Enter")) << t.screen();
  EXPECT_TRUE(wraps_under("Enter", "send; Shift+Enter"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
