// The commands the session worker carries out or that show what the session
// holds: what each word gives, the /mcp and /sidebar words, the /tools
// window and the /compact menu's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/hub.h"
#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/state.h"
#include "tui/app/worker_route.h"
#include "tui/commands/dispatch.h"
#include "tui/commands/service_commands.h"
#include "tui/keys/palette.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/plain_app.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using plain_fixture::notices;

App bare_app() { return plain_fixture::plain_app(); }

const core::WorkerCommand* worker_command(const KeyOutcome& out) {
  if (!out) return nullptr;
  const auto* w = std::get_if<OutWorker>(&*out);
  return w ? &w->command : nullptr;
}

TEST(ReferenceCommands, EachWordGoesWhereItsWorkIsDone) {
  App app = bare_app();
  const struct {
    std::string_view line;
    core::WorkerCommandKind kind;
  } cases[] = {
      {"/rename parser work", core::WorkerCommandKind::SessionMark},
      {"/resume", core::WorkerCommandKind::ResumeSession},
      {"/resume abc", core::WorkerCommandKind::ResumeSession},
      {"/skills", core::WorkerCommandKind::ListSkills},
      {"/compact now", core::WorkerCommandKind::Compact},
      {"/context", core::WorkerCommandKind::ShowContext},
  };
  for (const auto& c : cases) {
    app.furniture.key_services.fold_running = false;
    const KeyOutcome out = run_slash_command(app, c.line, {});
    const core::WorkerCommand* command = worker_command(out);
    ASSERT_NE(command, nullptr) << c.line;
    EXPECT_EQ(command->kind, c.kind) << c.line;
  }
  const KeyOutcome named = run_slash_command(app, "/rename  parser work ", {});
  const auto* mark = std::get_if<core::SessionMarkRequest>(&worker_command(named)->payload);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->action, core::SessionMarkAction::Name);
  EXPECT_EQ(mark->text, "parser work");
  const KeyOutcome skills = run_slash_command(app, "/skills", {});
  const auto* shown = std::get_if<core::ListSkillsRequest>(&worker_command(skills)->payload);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->show);
  EXPECT_EQ(notices(app).find("not available"), std::string::npos) << notices(app);
}

// /help closes with the topics /help TOPIC explains; the templates the
// session found come before them.
TEST(ReferenceCommands, HelpEndsWithTheTopicsAfterTheTemplates) {
  const std::string topics =
      "/help TOPIC \xE2\x80\x94 how a mode works: goal, flow, ultra, workflow, todo, books, "
      "skills, pools, peers, memory, permissions, jobs, schedule, context";
  App app = bare_app();
  app.session.prompt_templates.clear();
  for (const bool templates : {false, true}) {
    SCOPED_TRACE(templates);
    if (templates)
      app.session.prompt_templates = {{"review", "review.md"}, {"fix-bug", "fix-bug.md"}};
    (void)run_slash_command(app, "/help", {});
    ASSERT_TRUE(app.text.pager.open);
    std::string shown;
    for (const auto& l : app.text.pager.lines) shown += l.text + "\n";
    // The pager joins the note's hanging lines into one and wraps it to the screen.
    EXPECT_NE(shown.find("\non a Mac     Option is Alt only where the terminal sends it as Meta "
                         "(Terminal.app: Settings → Profiles → Keyboard; iTerm2: Profiles → Keys "
                         "→ Left Option key: Esc+); without it Option+V types √ — Ctrl+V "
                         "attaches the image all the same;"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Ctrl+J, or \\ and Enter"), std::string::npos) << shown;
    if (!templates) EXPECT_EQ(shown.find("templates:"), std::string::npos);
    const std::string tail = templates ? "\ntemplates: /review /fix-bug\n\n" + topics + "\n"
                                       : "Shift+Enter is Enter\n\n" + topics + "\n";
    EXPECT_TRUE(shown.ends_with(tail)) << shown;
  }
}

TEST(ReferenceCommands, McpWords) {
  App app = bare_app();
  (void)run_slash_command(app, "/mcp restart", {});
  EXPECT_NE(notices(app).find("there are no MCP servers: ~/.config/vexmoor/mcp.toml describes them"),
            std::string::npos)
      << notices(app);
  std::vector<std::string> asked;
  auto servers = std::make_shared<mcp::McpStatusList>();
  app.session.status_facts.mcp_status = servers;
  (void)run_slash_command(app, "/mcp restart", {});
  EXPECT_NE(notices(app).find("there are no MCP servers"), std::string::npos) << notices(app);
  servers->restart = [&](std::string_view name) -> std::expected<std::string, std::string> {
    asked.emplace_back(name);
    if (name == "nope") return std::unexpected("no MCP server `nope`");
    return "restarting…";
  };
  for (std::string_view line : {"/mcp restart a b", "/mcp stop", "/mcp restart", "/mcp restart files",
                                "/mcp restart nope"}) {
    app.transcript.pending_rows.clear();
    (void)run_slash_command(app, line, {});
    const std::string shown = notices(app);
    if (line == "/mcp restart a b" || line == "/mcp stop")
      EXPECT_NE(shown.find("/mcp restart [NAME] — restart one, or every one started"), std::string::npos)
          << line << shown;
    else if (line == "/mcp restart nope")
      EXPECT_NE(shown.find("no MCP server `nope`"), std::string::npos) << shown;
    else
      EXPECT_NE(shown.find("restarting…"), std::string::npos) << line << shown;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"", "files", "nope"}));
}

TEST(ReferenceCommands, SidebarWordsSetTheMode) {
  const struct {
    std::string_view args;
    std::optional<std::uint8_t> mode;
  } cases[] = {{"on", 3},      {"full", 3}, {"auto", 3},      {"off", 0},
               {"wide", 2},    {"compact", 1}, {"Wide", std::nullopt}, {"on off", std::nullopt}};
  for (const auto& c : cases) {
    App app = bare_app();
    app.furniture.sidebar_mode = 3;
    (void)sidebar_command(app, c.args);
    if (c.mode) {
      EXPECT_EQ(app.furniture.sidebar_mode, *c.mode) << c.args;
    } else {
      EXPECT_EQ(app.furniture.sidebar_mode, 3) << c.args;
      EXPECT_NE(notices(app).find("`/sidebar on|off|wide|compact|full`"), std::string::npos)
          << notices(app);
    }
  }
}

TEST(ReferenceCommands, ToolsByNameAndTheCompactMenuSaysTheShare) {
  App app = bare_app();
  (void)tools_window(app);
  EXPECT_EQ(app.text.pager.title, "what the model may call");
  ASSERT_FALSE(app.text.pager.lines.empty());
  EXPECT_EQ(app.text.pager.lines[0].text, "there are no tools: the model only answers with text");

  // Each name padded to the longest, then its description's first line.
  app.session.tools = {
      {"read", "  Read a file.\nMore lines."}, {"web_fetch", "Fetch a page."}, {"x", ""}};
  (void)tools_window(app);
  ASSERT_EQ(app.text.pager.lines.size(), 4u);
  EXPECT_EQ(app.text.pager.lines[0].text, "what the model may call:");
  EXPECT_EQ(app.text.pager.lines[1].text, "  read       Read a file.");
  EXPECT_EQ(app.text.pager.lines[2].text, "  web_fetch  Fetch a page.");
  EXPECT_EQ(app.text.pager.lines[3].text, "  x");

  // `/mcp` names each server's summary when it has one.
  app.session.status_facts.mcp_names = {"files", "bare"};
  app.session.status_facts.mcp_summaries = {"the project's files", ""};
  (void)mcp_window(app);
  ASSERT_EQ(app.text.pager.lines.size(), 3u);
  EXPECT_EQ(app.text.pager.lines[1].text, "  files — the project's files");
  EXPECT_EQ(app.text.pager.lines[2].text, "  bare");

  const struct {
    std::optional<std::uint8_t> share;
    std::string_view shown;
  } shares[] = {{std::nullopt, "now 80%"}, {0, "now off"}, {65, "now 65%"}};
  for (const auto& s : shares) {
    app.settings.session.compact_at = s.share;
    EXPECT_TRUE(std::holds_alternative<OutDone>(compact_command(app, {}, {})));
    ASSERT_TRUE(app.furniture.palette.open);
    EXPECT_EQ(app.furniture.palette.title, "compact · fold the history");
    ASSERT_EQ(app.furniture.palette.entries.size(), 4u);
    EXPECT_TRUE(app.furniture.palette.entries[2].description.ends_with(s.shown))
        << app.furniture.palette.entries[2].description;
  }
}

// Every list is filtered by words: each must occur, names holding them all
// come before rows that hold them in their descriptions.
TEST(ReferenceCommands, AListFilterTakesEachWordAnywhereNamesFirst) {
  PaletteState p;
  p.entries = {{"/status", "git and more", {}, {}},
               {"/git", "the repository: status, branch", "F7", {}},
               {"/gist", "a paste", {}, {}},
               {"/git status", "", {}, {}}};
  const struct {
    const char* filter;
    std::vector<std::size_t> found;
  } cases[] = {{"", {0, 1, 2, 3}}, {"git st", {3, 0, 1}}, {"GIT", {1, 3, 0}},
               {"f7 branch", {1}}, {"git  zzz", {}},      {"status", {0, 3, 1}}};
  for (const auto& c : cases) {
    p.filter = c.filter;
    palette_refilter(p);
    EXPECT_EQ(p.matches, c.found) << c.filter;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
