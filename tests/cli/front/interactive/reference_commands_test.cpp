// The session's own commands and windows end to end, in tmux against the
// scripted provider: /rename and the /resume list, /skills, /tools and
// /commands, the /compact menu, /mcp restart against a real MCP server,
// /sidebar's words, the bare /agents and /theme, F5 and the sidebar's
// Context row.
#include <gtest/gtest.h>

#include <chrono>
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
using test::type_line;

const std::string kPeers = VX_SOURCE_DIR "/tests/peers/mcp";

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// Closes the window in front with Esc and waits until its text is gone.
void close_window(const TmuxRun& t, const std::string& text) {
  t.send_keys("Escape");
  EXPECT_TRUE(test::gone(t, text)) << t.screen();
}

TEST(InteractiveReferenceCommands, RenameNamesTheSessionInTheResumeList) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Fresh answer."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "remember the parser");
  ASSERT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  type_line(t, "/rename parser work");
  ASSERT_TRUE(t.wait_for_text("is named «parser work»")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "not available")) << t.screen();
  // A new conversation, and the named one stands in the list by its name.
  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for_text("the conversation has been started afresh")) << t.screen();
  type_line(t, "a new start");
  ASSERT_TRUE(t.wait_for_text("Fresh answer.")) << t.screen();
  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("parser work")) << t.screen();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(InteractiveReferenceCommands, SkillsShowsEachSkillOrHowToWriteOne) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  {
    TmuxRun t(server.url("/v1/messages"), "--permission ask");
    ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
    type_line(t, "/skills");
    ASSERT_TRUE(t.wait_for_text("there are no skills. A skill is a directory with a SKILL.md"))
        << t.screen();
    EXPECT_TRUE(has(t.screen(), "skills")) << t.screen();
    close_window(t, "there are no skills");
  }
  TmuxOptions options;
  options.prelude =
      "mkdir -p .vexmoor/skills/review && printf -- '---\\nname: review\\ndescription: reads "
      "the diff closely\\n---\\nRead the diff.\\n' > .vexmoor/skills/review/SKILL.md";
  TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/skills");
  ASSERT_TRUE(t.wait_for_text("/review  reads the diff closely")) << t.screen();
  EXPECT_TRUE(has(t.screen(), ".vexmoor/skills/review/SKILL.md · project")) << t.screen();
  EXPECT_TRUE(server.requests().empty());
}

TEST(InteractiveReferenceCommands, ToolsAndCommandsListWhatTheModelMayCall) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  for (const char* word : {"/tools", "/commands"}) {
    type_line(t, word);
    ASSERT_TRUE(t.wait_for_text("what the model may call:")) << word << "\n" << t.screen();
    EXPECT_TRUE(has(t.screen(), "  bash ")) << t.screen();
    EXPECT_TRUE(has(t.screen(), "  Run a command in bash, or sh without one.")) << t.screen();
    EXPECT_FALSE(has(t.screen(), "not available")) << t.screen();
    close_window(t, "what the model may call:");
  }
  EXPECT_TRUE(server.requests().empty());
}

// A filter of two words finds `/git` by its description; an earlier request
// stands grey behind the typed line; a part of a listed model's name opens
// the models window filtered, and only a name nothing holds gets the notice.
TEST(InteractiveReferenceCommands, WordsFindCommandsRequestsAndModels) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Status told."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("C-p");
  ASSERT_TRUE(t.wait_for_text("commands and keys")) << t.screen();
  t.send_keys("-l " + test::shell_quoted("git st"));
  ASSERT_TRUE(t.wait_for_text("/git (F7) — the repository: staged")) << t.screen();
  // The first Esc empties the filter, the second closes.
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "/git (F7) — the repository: staged")) << t.screen();
  close_window(t, "commands and keys");

  type_line(t, "git status please");
  ASSERT_TRUE(t.wait_for_text("Status told.", 30s)) << t.screen();
  // The request stands in the transcript once; the grey tail writes it again.
  const auto shown = [&] {
    const std::string screen = t.screen();
    std::size_t n = 0;
    for (std::size_t at = screen.find("git status please"); at != std::string::npos;
         at = screen.find("git status please", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = shown();
  t.send_keys("-l git");
  ASSERT_TRUE(t.wait_for([&] { return shown() == before + 1; })) << t.screen();
  for (int i = 0; i < 3; ++i) t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for([&] { return shown() == before; })) << t.screen();

  // One listed model answers to the name: it is switched to, no window stays.
  type_line(t, "/model opus");
  ASSERT_TRUE(t.wait_for_text("the model is now claude-opus-5")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "no list knows a model")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "type to search")) << t.screen();
  type_line(t, "/model zzqq");
  EXPECT_TRUE(t.wait_for_text("no list knows a model «zzqq»")) << t.screen();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(InteractiveReferenceCommands, CompactAloneOffersTheFolds) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/compact");
  ASSERT_TRUE(t.wait_for_text("compact · fold the history")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_TRUE(has(screen, "a summary, and the last messages word for word")) << screen;
  EXPECT_TRUE(has(screen, "fold by itself at N% of the window, or off — now 80%")) << screen;
  EXPECT_TRUE(has(screen, "start afresh; this conversation stays on the disk")) << screen;
  EXPECT_TRUE(server.requests().empty());
}

TEST(InteractiveReferenceCommands, McpRestartAnswersAndReportsWhenDone) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string everything =
      kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (test::run_command("command -v node >/dev/null").status != 0 ||
      !std::filesystem::exists(everything))
    GTEST_SKIP() << "node or the MCP peers are missing: scripts/setup installs them";
  std::string node = test::run_command("command -v node").out;
  while (!node.empty() && node.back() == '\n') node.pop_back();
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.config_files = {{"mcp.toml", "[[server]]\nname = \"everything\"\ncommand = \"" + node +
                                           "\"\nargs = [\"" + everything + "\", \"stdio\"]\n"}};
  TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/mcp restart a b");
  ASSERT_TRUE(t.wait_for_text("/mcp restart [NAME] — restart one, or every one started"))
      << t.screen();
  type_line(t, "/mcp restart nope");
  ASSERT_TRUE(t.wait_for_text("no MCP server `nope`; the known ones are: everything"))
      << t.screen();
  type_line(t, "/mcp restart");
  ASSERT_TRUE(t.wait_for_text("no MCP server has been started this session")) << t.screen();
  type_line(t, "/mcp restart everything");
  ASSERT_TRUE(t.wait_for_text("restarting `everything`…")) << t.screen();
  // The restart's report comes from its own thread as a notice.
  ASSERT_TRUE(t.wait_for_text("MCP restarted: `everything` ", 30s)) << t.screen();
  EXPECT_TRUE(server.requests().empty());
}

TEST(InteractiveReferenceCommands, SidebarWordsSetAndKeepTheColumn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.columns = 160;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  ASSERT_FALSE(has(t.screen(), "Context")) << t.screen();
  type_line(t, "/sidebar wide");
  ASSERT_TRUE(t.wait_for_text("sidebar wide: written into settings.toml")) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Context")) << t.screen();
  EXPECT_TRUE(has(test::read_file(t.home().config_dir() / "settings.toml"), "sidebar = \"wide\""))
      << test::read_file(t.home().config_dir() / "settings.toml");
  type_line(t, "/sidebar off");
  ASSERT_TRUE(t.wait_for_text("sidebar hidden: written into settings.toml")) << t.screen();
  EXPECT_TRUE(test::gone(t, "Context")) << t.screen();
  type_line(t, "/sidebar sideways");
  ASSERT_TRUE(t.wait_for_text("`/sidebar` — shown, wide, hidden, round, as F4")) << t.screen();
}

// F5 opens the usage window; F6 gives the keys to the sidebar, and Enter on its
// Context row opens what /context opens.
TEST(InteractiveReferenceCommands, TheSidebarsContextRowAndF5OpenTheirWindows) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxOptions options;
  options.settings.clear();
  TmuxRun t(server.url("/v1/messages"), "--permission ask", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  t.send_keys("F5");
  ASSERT_TRUE(t.wait_for_text("usage · claude-x@anthropic")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "usage · claude-x@anthropic")) << t.screen();
  // The keys go to the sidebar on its first row, the title; the name, the
  // branch and the model come before the Context row.
  t.send_keys("F6");
  for (int i = 0; i < 4; ++i) t.send_keys("Down");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("the context: ")) << t.screen();
  EXPECT_FALSE(has(t.log(), "not available in this build yet"));
}

TEST(InteractiveReferenceCommands, AgentsAndThemeAloneOpenTheirWindows) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/agents");
  ASSERT_TRUE(t.wait_for_text("this session has no subagents yet")) << t.screen();
  EXPECT_TRUE(has(t.screen(), "subagents")) << t.screen();
  close_window(t, "this session has no subagents yet");
  type_line(t, "/theme");
  ASSERT_TRUE(t.wait_for_text("Appearance")) << t.screen();
  EXPECT_FALSE(has(t.log(), "not available in this build yet"));
}

// /help ends with the topics /help TOPIC explains, after the note on Alt and
// line breaks; /agents stop with a number no subagent has says so.
TEST(InteractiveReferenceCommands, HelpEndsWithTheTopicsAndAStopOfNoSubagentSaysSo) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/help");
  ASSERT_TRUE(t.wait_for_text("PgUp/PgDn Home/End")) << t.screen();
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for_text("/help TOPIC \u2014 how a mode works: goal, flow, ultra, workflow,"))
      << t.screen();
  EXPECT_TRUE(has(t.screen(), "permissions, jobs, schedule,")) << t.screen();
  EXPECT_TRUE(
      has(t.screen(), "on a Mac     Option is Alt only where the terminal sends it as Meta"))
      << t.screen();
  close_window(t, "how a mode works");
  type_line(t, "/agents stop 7");
  ASSERT_TRUE(t.wait_for_text("subagent 7 is not running")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "`/agents N tell WORDS`")) << t.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
