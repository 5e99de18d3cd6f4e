// Slash commands and the main keys, end to end: the real program in tmux
// against the scripted provider on 127.0.0.1, in a temporary git project with
// a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sends the line as typed: Esc first hides the `/` menu, whose Enter would
// complete the selected command.
void type_line_past_menu(const TmuxRun& t, const std::string& text, const std::string& menu_row) {
  t.send_keys("-l " + test::shell_quoted(text));
  EXPECT_TRUE(t.wait_for_text(menu_row)) << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find(menu_row) == std::string::npos; }))
      << t.screen();
  t.send_keys("Enter");
}

// A mistyped word gets the nearest command; a lone slash and a word no skill
// is named by get the plain notice; none of them reaches the model.
TEST(InteractiveCommands, UnknownWordsGetTheirNotices) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/hlep");
  EXPECT_TRUE(
      t.wait_for_text("there is no `/hlep` command — did you mean `/help`? · /help — the list"))
      << t.screen();
  type_line_past_menu(t, "/", "› /new");
  EXPECT_TRUE(t.wait_for_text("there is no `/` command; `/help` — the list")) << t.screen();
  type_line(t, "/..");
  EXPECT_TRUE(t.wait_for_text("there is no `/..` command; `/help` — the list")) << t.screen();
  type_line(t, "/a$b");
  EXPECT_TRUE(t.wait_for_text("there is no `/a$b` command; `/help` — the list")) << t.screen();
  type_line_past_menu(t, "/Help", "› /help");
  EXPECT_TRUE(t.wait_for_text("there is no `/Help` command — did you mean `/help`?")) << t.screen();
  // The same file twice: said so once, attached once.
  test::write_file(
      t.project() / "a.png",
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\0\0\0\0", 33));
  type_line(t, "/attach a.png");
  type_line(t, "/attach a.png");
  EXPECT_TRUE(t.wait_for_text("a.png: already attached")) << t.screen();
  type_line(t, "/detach 0");
  EXPECT_TRUE(t.wait_for_text("there is no attachment `0`; `/attach` — the list with numbers"))
      << t.screen();
  // Backspace on the empty line takes the newest attachment off.
  ASSERT_TRUE(t.wait_for_text("▤ a.png")) << t.screen();
  t.send_keys("BSpace");
  EXPECT_TRUE(test::gone(t, "▤ a.png")) << t.screen();
  type_line(t, "/permissions auto extra");
  EXPECT_TRUE(
      t.wait_for_text("`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off"))
      << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  quit(t);
}

// A word that could name a skill but names none, with words after it or
// without, is an unknown command on the full screen and inline alike: the
// notice, and nothing reaches the model, not even as a plain message.
TEST(InteractiveCommands, AWordNamingNoSkillSendsNoRequest) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char* mode : {"--permission auto", "--inline --permission auto"}) {
    SCOPED_TRACE(mode);
    test::ScriptedHttpServer server;
    TmuxRun t(server.url("/v1/messages"), mode);
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    for (const auto& [line, word] : {std::pair{"/nosuchskill tidy the parser", "nosuchskill"},
                                     std::pair{"/nosuchthing", "nosuchthing"}}) {
      SCOPED_TRACE(line);
      type_line(t, line);
      EXPECT_TRUE(
          t.wait_for_text(std::string("there is no `/") + word + "` command; `/help` — the list"))
          << t.screen();
      EXPECT_TRUE(t.wait_for_text("· ready")) << t.screen();
    }
    // Time enough for a request to go out, had one been started.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.requests().size(), 0u);
    quit(t);
  }
}

// A skill of the project runs as `/NAME ARGS`: its block goes to the model
// with the words, and the command menu offers it.
TEST(InteractiveCommands, AProjectSkillRunsByItsName) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Reviewed as asked."), "", ""}})));
  TmuxOptions options;
  options.prelude =
      "mkdir -p .vexmoor/skills/review && printf '%s\\n' '---' 'name: review' "
      "'description: reads the diff' '---' 'Look for races first.' > "
      ".vexmoor/skills/review/SKILL.md";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l /revi");
  EXPECT_TRUE(t.wait_for_text("skill · reads the diff")) << t.screen();
  t.send_keys("-l 'ew the parser'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Reviewed as asked.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("<skill name=\\\"review\\\""), std::string::npos) << body;
  EXPECT_NE(body.find("Look for races first."), std::string::npos) << body;
  EXPECT_NE(body.find("the parser"), std::string::npos) << body;
  quit(t);
}

// `/permissions checker` names who judges the calls: the window says so, the
// file remembers it, `off` clears it, and a bad name changes nothing.
TEST(InteractiveCommands, PermissionsCheckerSetsShowsAndClearsTheRole) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  const auto settings = t.home().config_dir() / "settings.toml";
  type_line(t, "/permissions checker judge-1@anthropic");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("checker = \"judge-1@anthropic\"") != std::string::npos;
  })) << test::read_file(settings)
      << t.screen();
  type_line(t, "/permissions");
  EXPECT_TRUE(t.wait_for_text("checker: judge-1@anthropic")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "checker: judge-1@anthropic")) << t.screen();
  type_line(t, "/permissions checker @@");
  EXPECT_TRUE(t.wait_for_text("no checker set: ")) << t.screen();
  EXPECT_NE(test::read_file(settings).find("judge-1@anthropic"), std::string::npos);
  type_line(t, "/permissions checker off");
  ASSERT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("judge-1") == std::string::npos;
  })) << test::read_file(settings);
  type_line(t, "/permissions");
  EXPECT_TRUE(t.wait_for_text("no checker set: in auto the session's model judges")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "no checker set: in auto")) << t.screen();
  EXPECT_EQ(server.requests().size(), 0u);
  quit(t);
}

// A two-line message whose first line looks like a command is a message.
TEST(InteractiveCommands, ACommandLineWithALineBreakGoesToTheModel) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("-l '/todo add x'");
  t.send_keys("C-j");
  t.send_keys("-l y");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find(R"(/todo add x\ny)"), std::string::npos)
      << server.requests()[0].body;
  quit(t);
}

// Shift+Tab flips ask and auto; Ctrl+Y turns yolo on and back to the mode
// before.
TEST(InteractiveCommands, ShiftTabAndCtrlYCycleThePermissionMode) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("permissions auto")) << t.screen();
  t.send_keys("BTab");
  EXPECT_TRUE(t.wait_for_text("permissions ask")) << t.screen();
  t.send_keys("BTab");
  EXPECT_TRUE(t.wait_for_text("permissions auto")) << t.screen();
  t.send_keys("C-y");
  EXPECT_TRUE(t.wait_for_text(" YOLO ")) << t.screen();
  t.send_keys("C-y");
  EXPECT_TRUE(t.wait_for_text("permissions auto")) << t.screen();
  // The palette's entry does what its key does.
  t.send_keys("C-p");
  ASSERT_TRUE(t.wait_for_text("commands and keys")) << t.screen();
  t.send_keys("-l yolo");
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text(" YOLO ")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("commands and keys") == std::string::npos; }))
      << t.screen();
  quit(t);
}

// F1 shows the key table in a window no wider than the table's 78 columns;
// q closes it.
TEST(InteractiveCommands, FOneShowsTheKeyTableAndQCloses) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions size;
  size.columns = 82;
  size.rows = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", size);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("F1");
  const std::string heading =
      "keys (F1 — this table; a letter finds in any window of text, q or Esc closes):";
  ASSERT_TRUE(t.wait_for_text(heading)) << t.screen();
  // Not one line of the table is cut at 78 columns.
  EXPECT_EQ(t.screen().find("…"), std::string::npos) << t.screen();
  t.send_keys("q");
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find(heading) == std::string::npos; }))
      << t.screen();
  type_line(t, "/help");
  EXPECT_TRUE(t.wait_for_text("│   /resume      pick a session of this directory to go back to"))
      << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("/resume") == std::string::npos; }))
      << t.screen();
  quit(t);
}

// F1 puts a window of text away whichever key or command brought it up (the
// key table, the transcript, /context), full screen and inline alike; a key
// the window does not take, Tab here, puts it away too and goes on.
TEST(InteractiveCommands, FOneAndOtherKeysPutAWindowOfTextAway) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char* mode : {"--permission auto", "--inline --permission auto"}) {
    SCOPED_TRACE(mode);
    test::ScriptedHttpServer server;
    TmuxRun t(server.url("/v1/messages"), mode, "NO_COLOR=1");
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    const auto framed = [&] { return t.screen().find("│ ") != std::string::npos; };
    const auto put_away = [&] { return t.wait_for([&] { return !framed(); }); };
    t.send_keys("F1");
    ASSERT_TRUE(t.wait_for_text("keys (F1 — this table")) << t.screen();
    t.send_keys("F1");
    EXPECT_TRUE(put_away()) << t.screen();
    t.send_keys("C-o");
    ASSERT_TRUE(t.wait_for(framed)) << t.screen();
    t.send_keys("F1");
    EXPECT_TRUE(put_away()) << t.screen();
    type_line(t, "/context");
    ASSERT_TRUE(t.wait_for_text("│ the context: ")) << t.screen();
    t.send_keys("F1");
    EXPECT_TRUE(put_away()) << t.screen();
    EXPECT_EQ(t.screen().find("keys (F1 — this table"), std::string::npos)
        << "F1 does not bring the key table up in the window's place\n"
        << t.screen();
    t.send_keys("F1");
    ASSERT_TRUE(t.wait_for_text("keys (F1 — this table")) << t.screen();
    t.send_keys("Tab");
    EXPECT_TRUE(put_away()) << t.screen();
    quit(t);
  }
}

// The screen line holding `text`, with its escapes.
std::string coloured_line(const TmuxRun& t, const std::string& text) {
  for (const std::string& line : lines_of(t.screen(true)))
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// /theme with a name it does not know lists the nine; with one it knows it
// keeps it in settings.toml, and the answer already shown and the next one
// take its colours.
TEST(InteractiveCommands, ThemeListsTheNamesAndKeepsTheChoice) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("# First heading\n\nSaid."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("# Second heading\n\nSaid again."), "", ""}})));
  TmuxOptions options;
  options.settings = "# mine\ntheme = \"dark\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "COLORTERM=truecolor", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "say one");
  ASSERT_TRUE(t.wait_for_text("Said.")) << t.screen();
  type_line(t, "/theme Dark");
  EXPECT_TRUE(
      t.wait_for_text("there is no theme `Dark`; there are: auto, dark, light, gruvbox, "
                      "nord, tokyonight, solarized-light, latte,"))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("github-light")) << t.screen();
  type_line(t, "/theme nord");
  const auto settings = t.home().config_dir() / "settings.toml";
  EXPECT_TRUE(t.wait_for([&] {
    return test::read_file(settings).find("theme = \"nord\"") != std::string::npos;
  })) << test::read_file(settings);
  EXPECT_NE(test::read_file(settings).find("# mine"), std::string::npos);
  // nord's heading is bold #88c0d0.
  constexpr std::string_view kNordHeading = "38;2;136;192;208";
  EXPECT_TRUE(t.wait_for([&] {
    return coloured_line(t, "First heading").find(kNordHeading) != std::string::npos;
  })) << coloured_line(t, "First heading");
  type_line(t, "say two");
  ASSERT_TRUE(t.wait_for_text("Said again.")) << t.screen();
  EXPECT_NE(coloured_line(t, "Second heading").find(kNordHeading), std::string::npos)
      << coloured_line(t, "Second heading");
  quit(t);
}

// Theme auto on a terminal whose background is light, with no COLORFGBG to
// say so: the terminal's answer to the background query chooses the light
// palette.
TEST(InteractiveCommands, ThemeAutoFollowsALightTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("# Light heading\n\nSaid."), "", ""}})));
  TmuxOptions options;
  options.prelude = "tmux select-pane -P bg=#ffffff";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "COLORTERM=truecolor", options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "say it");
  ASSERT_TRUE(t.wait_for_text("Said.")) << t.screen();
  // light's heading is bold #0969da.
  EXPECT_NE(coloured_line(t, "Light heading").find("38;2;9;105;218"), std::string::npos)
      << coloured_line(t, "Light heading");
  quit(t);
}

// /optimize shows the report and how to write it; /optimize apply rewrites
// the project's allow list and says what went, the personal file named where
// it is; Python's own TOML reader reads the result.
TEST(InteractiveCommands, OptimizeApplyTidiesTheProjectsAllowList) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (test::run_command("python3 -c 'import tomllib'").status != 0) {
    GTEST_SKIP() << "python3 with tomllib is not installed";
  }
  test::ScriptedHttpServer server;
  TmuxOptions size;
  size.columns = 100;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", "NO_COLOR=1", size);
  const auto file = t.project() / ".vexmoor" / "permissions.toml";
  std::filesystem::create_directories(file.parent_path());
  test::write_file(file,
                   "allow = [\"bash(sleep 5)\", \"bash(sleep 30 *)\", \"bash(git status)\", "
                   "\"bash(git *)\"]\n");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  // A branch with a commit, so that merged worktrees can be looked for.
  ASSERT_EQ(test::run_command("git -C " + test::shell_quoted(t.project().string()) +
                              " -c user.name=t -c user.email=t@t commit -q --allow-empty -m one"
                              " && echo ok")
                .out,
            "ok\n");
  // The report first: no worktree is stale, and the last line says how to write it.
  type_line(t, "/optimize");
  ASSERT_TRUE(t.wait_for_text("worktrees: nothing to tidy")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("`/optimize apply` writes it")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "nothing to tidy")) << t.screen();
  type_line(t, "/optimize apply");
  ASSERT_TRUE(t.wait_for_text(".vexmoor/permissions.toml: written")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("worktrees: nothing to tidy")) << t.screen();
  const std::string screen = t.screen();
  const std::string personal =
      (t.home().config_dir() / "permissions.toml").string() + ": nothing to tidy";
  for (const std::string& line :
       {std::string("  - bash(sleep 5)"), std::string("  - bash(sleep 30 *)"),
        std::string("  - bash(git status)"), std::string("  + bash(sleep *)"), personal}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(screen.find("writes it"), std::string::npos) << screen;
  const test::CommandResult read = test::run_command(
      "python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "
      "\"rb\"))[\"allow\"])' " +
      test::shell_quoted(file.string()));
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out, "['bash(sleep *)', 'bash(git *)']\n");
  t.send_keys("Escape");
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("tidy") == std::string::npos; }))
      << t.screen();
  quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
