// The slash-command table and dispatcher, the outcome-to-action table and the
// key table's layout.
#include "tui/app/commands/dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/commands/attach.h"
#include "tui/app/commands/key_table.h"
#include "tui/app/commands/outcome_table.h"
#include "tui/app/commands/table.h"
#include "tui/app/state.h"
#include "tui/fold.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App command_app(std::optional<std::filesystem::path> project = std::nullopt) {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.project_dir = std::move(project);
  return new_app(options, lookup);
}

std::string notices(const App& app) {
  std::string out;
  for (const auto& row : app.pending_rows) out += row + "\n";
  return out;
}

TEST(CommandTable, WordsAreUniqueLowerCaseAndCountFortySixRows) {
  std::set<std::string_view> words;
  std::size_t aliases = 0;
  for (const auto& row : slash_commands()) {
    for (std::string_view w : {row.name, row.alias}) {
      if (w.empty()) continue;
      EXPECT_TRUE(words.insert(w).second) << w;
      for (char c : w) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << w;
    }
    if (!row.alias.empty()) ++aliases;
  }
  EXPECT_EQ(slash_commands().size(), 46u);
  EXPECT_EQ(aliases, 5u);
}

TEST(CommandDispatch, NearestCommand) {
  const struct {
    std::string_view word;
    std::optional<std::string_view> want;
  } cases[] = {
      {"hlep", "help"},          // one transposition
      {"comapct", "compact"},    // longer than 5: two edits allowed
      {"thi", "effort"},         // the alias `thinking` is a prefix match
      {"HELP", "help"},          // the prefix pass ignores ASCII case
      {"th", "effort"},          // row 10 comes before `theme`
      {"exi", "quit"},           // an alias suggests its row's name
      {"xyzzy", std::nullopt},
      {"hepl", "help"},
      {"hlp", "help"},
      {"hlepp", std::nullopt},  // two edits from a name shorter than 5
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_command(c.word), c.want) << c.word;
  EXPECT_EQ(osa_distance("abcdefghijklmnopXYZ", "abcdefghijklmnop"), 0u);
}

TEST(CommandDispatch, LinesThatAreMessagesOrNotices) {
  App app = command_app();
  const auto now = platform::MonoTime{};
  EXPECT_FALSE(run_slash_command(app, "hello", now));
  EXPECT_FALSE(run_slash_command(app, "/todo add x\ny", now));
  EXPECT_FALSE(run_slash_command(app, "   ", now));

  const struct {
    std::string_view line;
    std::string_view notice;
  } cases[] = {
      {"  /hlep  ", "there is no `/hlep` command — did you mean `/help`? · /help — the list"},
      {"/", "there is no `/` command; `/help` — the list"},
      {"/..", "there is no `/..` command; `/help` — the list"},
      {"/../../etc/passwd", "there is no `/../../etc/passwd` command; `/help` — the list"},
      {"/my.task:2", "there is no `/my.task:2` command; `/help` — the list"},
      // Past 16 characters no suggestion is made.
      {"/helphelphelphelph", "there is no `/helphelphelphelph` command; `/help` — the list"},
      {"/optimize now", "`/optimize` shows what would change, `/optimize apply` writes it"},
      {"/permissions auto extra",
       "`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off"},
      {"/permissions checker", "`/permissions` ask | auto | yolo"},
      {"/model", "`/model` is not available in this build yet"},
  };
  for (const auto& c : cases) {
    app.pending_rows.clear();
    const KeyOutcome out = run_slash_command(app, c.line, now);
    ASSERT_TRUE(out) << c.line;
    EXPECT_EQ(outcome_kind(*out), OutcomeKind::Done) << c.line;
    EXPECT_NE(notices(app).find(c.notice), std::string::npos) << c.line << "\n" << notices(app);
  }
  EXPECT_EQ(app.run_state, RunState::Idle);
}

TEST(CommandDispatch, SkillsAndTemplatesByTheirLoadedNames) {
  test::TempDir project;
  std::filesystem::create_directories(project.path() / ".vexmoor" / "prompts");
  test::write_file(project.path() / ".vexmoor" / "prompts" / "fix.md", "fix $1 now");
  test::write_file(project.path() / ".vexmoor" / "prompts" / "gone.md", "x");
  App app = command_app(project.path());
  ASSERT_EQ(app.prompt_templates.size(), 2u);
  app.skills.push_back({"review", "reads the change"});
  const auto now = platform::MonoTime{};

  KeyOutcome out = run_slash_command(app, "/review the parser", now);
  ASSERT_TRUE(out && std::holds_alternative<OutSubmit>(*out));
  EXPECT_EQ(std::get<OutSubmit>(*out).request.text, "the parser");
  EXPECT_EQ(std::get<OutSubmit>(*out).request.skill, "review");

  app.run_state = RunState::Idle;
  out = run_slash_command(app, "/fix parser", now);
  ASSERT_TRUE(out && std::holds_alternative<OutSubmit>(*out));
  EXPECT_EQ(std::get<OutSubmit>(*out).request.text, "fix parser now");

  // A template file that cannot be read: its path and the error.
  app.run_state = RunState::Idle;
  std::filesystem::remove(project.path() / ".vexmoor" / "prompts" / "gone.md");
  app.pending_rows.clear();
  out = run_slash_command(app, "/gone", now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_NE(notices(app).find("gone.md: No such file or directory"), std::string::npos)
      << notices(app);

  // A skill waits for the turn to end.
  app.run_state = RunState::Working;
  app.pending_rows.clear();
  out = run_slash_command(app, "/review", now);
  ASSERT_TRUE(out && std::holds_alternative<OutDone>(*out));
  EXPECT_NE(notices(app).find("a skill starts between turns: Esc stops this one"),
            std::string::npos);
}

// The smallest PNG head the sniffer takes for an image.
std::string png_bytes() {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0dIHDR", 8);
  s += std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13);
  s += std::string("\0\0\0\0", 4);
  return s;
}

TEST(AttachCommand, AttachTwiceDetachRenumbersAndRefusesBadNumbers) {
  test::TempDir project;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    test::write_file(project.path() / name, png_bytes());
  }
  App app = command_app(project.path());
  app.attach_dir = project.path().string();
  const auto now = platform::MonoTime{};
  for (const char* line : {"/attach a.png", "/attach @'b.png'", "/attach c.png"}) {
    ASSERT_TRUE(run_slash_command(app, line, now));
  }
  ASSERT_EQ(app.chips.size(), 3u) << notices(app);
  (void)run_slash_command(app, "/attach a.png", now);
  EXPECT_NE(notices(app).find("a.png: already attached"), std::string::npos) << notices(app);
  EXPECT_EQ(app.chips.size(), 3u);

  for (const char* bad : {"0", "4", "+", "-", "-1", "18446744073709551616", "x"}) {
    app.pending_rows.clear();
    (void)run_slash_command(app, std::string("/detach ") + bad, now);
    EXPECT_NE(notices(app).find(std::string("there is no attachment `") + bad +
                                "`; `/attach` — the list with numbers"),
              std::string::npos)
        << bad;
    EXPECT_EQ(app.chips.size(), 3u) << bad;
  }
  (void)run_slash_command(app, "/detach 2", now);
  ASSERT_EQ(app.chips.size(), 2u);
  EXPECT_EQ(app.chips[0].attachment.name, "a.png");
  EXPECT_EQ(app.chips[1].attachment.name, "c.png");
  app.pending_rows.clear();
  (void)run_slash_command(app, "/attach", now);
  EXPECT_NE(notices(app).find("  1  a.png"), std::string::npos) << notices(app);
  EXPECT_NE(notices(app).find("  2  c.png"), std::string::npos) << notices(app);
  (void)run_slash_command(app, "/detach +1", now);
  EXPECT_EQ(app.chips.size(), 1u);
  (void)run_slash_command(app, "/detach", now);
  EXPECT_TRUE(app.chips.empty());
}

TEST(OutcomeTable, EveryOutcomeHasOneAction) {
  std::set<OutcomeKind> seen;
  for (const auto& [outcome, action] : kOutcomeActions) EXPECT_TRUE(seen.insert(outcome).second);
  EXPECT_EQ(seen.size(), 52u);
  EXPECT_EQ(outcome_action(OutcomeKind::Quit), AppActionKind::Quit);
  EXPECT_EQ(outcome_action(OutcomeKind::Done), AppActionKind::Nothing);
  EXPECT_EQ(outcome_action(OutcomeKind::OpenUrl), AppActionKind::OpenUrl);
  EXPECT_EQ(outcome_action(OutcomeKind::SpeedTierChanged), AppActionKind::SpeedTierChanged);
}

TEST(KeyTable, SectionsAndColumnsInBothLanguages) {
  for (bool russian : {false, true}) {
    const std::string text = key_table_text(russian);
    std::size_t line_no = 0, sections = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = std::string_view(text).substr(at, end - at);
      ++line_no;
      EXPECT_LE(styled_width(line), 78u) << line;
      if (!line.empty() && line[0] != ' ' && (at == 0 || text[at - 2] == '\n')) ++sections;
      at = end + 1;
    }
    EXPECT_EQ(sections, 10u) << russian;
    // Two rows keep their own description columns: 18 and 15.
    const std::size_t wide = text.find("\n  Ctrl+Home/End  ");
    ASSERT_NE(wide, std::string::npos);
    EXPECT_NE(text[wide + 18], ' ');
    const std::size_t narrow = text.find("\n  mouse       ");
    ASSERT_NE(narrow, std::string::npos);
    EXPECT_NE(text[narrow + 15], ' ');
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
