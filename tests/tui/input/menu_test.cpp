// The `/` completion menu: which rows a typed line lists and in what order,
// the argument words, Enter, Tab and the arrows, and the window's sizing.
#include "tui/input/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/input/arg_hints.h"
#include "tui/input/editor.h"
#include "tui/input/menu_paths.h"
#include "tui/input/menu_sessions.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App menu_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  return new_app(AppOptions{}, lookup);
}

// The names (or hint words) the menu lists for a line.
std::vector<std::string> listed(App& app, std::string line) {
  set_input_text(app, std::move(line));
  command_menu(app);
  std::vector<std::string> out;
  for (std::size_t i : app.line.menu.matches) {
    if (app.line.menu.mode == MenuMode::Arguments) {
      out.emplace_back(arg_hint_item(app.line.menu.hints[i]).first);
    } else {
      out.push_back(app.line.menu.rows[i].first);
    }
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(CommandMenu, ListsRowsByHowTheyMatch) {
  App app = menu_app();
  EXPECT_EQ(listed(app, "/").size(), 46u);
  EXPECT_EQ(listed(app, "/").front(), "new");
  EXPECT_EQ(listed(app, "/mo"), Names{"model"});
  EXPECT_EQ(listed(app, "/mod"), (Names{"model", "accounts", "ask", "permissions", "tools", "books",
                                        "interview", "pov", "help", "workflow", "settings"}));
  EXPECT_EQ(listed(app, "/com"), (Names{"compact", "tools", "sidebar", "ship", "help"}));
  EXPECT_EQ(listed(app, "/thin"), (Names{"effort", "btw", "pov"}));
  EXPECT_TRUE(listed(app, "/zzz").empty());
  EXPECT_TRUE(listed(app, "/help\nmore").empty());
  EXPECT_TRUE(listed(app, "plain words").empty());
}

TEST(CommandMenu, OffersTheNextWordsOfACommand) {
  App app = menu_app();
  EXPECT_EQ(listed(app, "/thinking hi"), Names{"high"});
  EXPECT_EQ(listed(app, "/resume "), Names{"ID"});
  EXPECT_EQ(listed(app, "/goal limit ").size(), 10u);
  EXPECT_TRUE(listed(app, "/goal limit turns 5").empty());
  EXPECT_EQ(listed(app, "/goal limit tu"), Names{"turns"});
  EXPECT_EQ(listed(app, "/workflow template ").size(), 5u);
  EXPECT_TRUE(listed(app, "/new ").empty());
  // A placeholder stands in when no literal fits what is typed.
  EXPECT_EQ(listed(app, "/compact keep the tests"), Names{});
  EXPECT_EQ(listed(app, "/compact k"), Names{"TEXT"});
  EXPECT_EQ(listed(app, "/compact "), (Names{"now", "TEXT"}));
  EXPECT_EQ(arg_hint_rows().size(), 35u);
}

TEST(CommandMenu, TemplatesAndSkillsJoinTheRows) {
  App app = menu_app();
  app.session.prompt_templates.push_back({"model", {}});
  app.session.prompt_templates.push_back({"review", {}});
  app.session.prompt_templates.push_back({"review", {}});
  app.session.skills.push_back({"deploy", "ship it\x1b[2J"});
  app.session.skills.push_back({"bad name", "x"});
  app.session.skills.push_back({"review", "again"});
  app.session.skills.push_back({"a/b", "x"});
  EXPECT_EQ(listed(app, "/rev"), (Names{"review", "review"}));
  // `ship` follows: its description holds the word.
  const Names dep = listed(app, "/dep");
  ASSERT_EQ(dep, (Names{"deploy", "ship"}));
  const std::string& description = app.line.menu.rows[app.line.menu.matches[0]].second;
  EXPECT_TRUE(description.starts_with("skill · ship it")) << description;
  EXPECT_EQ(description.find('\x1b'), std::string::npos);
  EXPECT_EQ(app.line.menu.rows.size(), 46u + 2 + 1);
}

CommandOutcome press(App& app, KeyEvent key) {
  KeyOutcome out = handle_key(app, key, platform::MonoTime{});
  return out ? *out : CommandOutcome{OutUnchanged{}};
}

TEST(CommandMenu, EnterCompletesAWordBeforeItRunsTheLine) {
  App app = menu_app();
  set_input_text(app, "/effort h");
  command_menu(app);
  EXPECT_TRUE(std::holds_alternative<OutDone>(press(app, make_key(KeyKind::Enter))));
  EXPECT_EQ(app.line.input, "/effort high ");
  // The word is whole now: Enter runs the line.
  (void)dispatch_key_event(app, make_key(KeyKind::Enter), platform::MonoTime{});
  EXPECT_EQ(app.line.input, "");
  ASSERT_FALSE(app.line.request_history.empty());
  EXPECT_EQ(app.line.request_history.back(), "/effort high ");

  set_input_text(app, "/mo");
  command_menu(app);
  (void)press(app, make_key(KeyKind::Tab));
  EXPECT_EQ(app.line.input, "/model");
}

TEST(CommandMenu, ArrowsGoRoundAndEscHidesUntilTheLineChanges) {
  App app = menu_app();
  set_input_text(app, "/mod");
  command_menu(app);
  (void)press(app, make_key(KeyKind::Up));
  EXPECT_EQ(app.line.menu.selected, app.line.menu.matches.size() - 1);
  (void)press(app, make_key(KeyKind::Down));
  EXPECT_EQ(app.line.menu.selected, 0u);
  (void)press(app, make_key(KeyKind::Down));
  EXPECT_EQ(app.line.menu.selected, 1u);
  (void)press(app, make_key(KeyKind::Esc));
  EXPECT_FALSE(menu_shows_rows(app));
  set_input_text(app, "/mode");
  command_menu(app);
  EXPECT_TRUE(menu_shows_rows(app));
  // While the line shows an earlier request, Up and Down walk the history.
  app.line.history_pos = 0;
  EXPECT_FALSE(command_menu_key(app, make_key(KeyKind::Up), platform::MonoTime{}));
}

TEST(CommandMenu, WindowFitsTheRowsItIsGiven) {
  CommandMenu m;
  m.matches.resize(3);
  fit_menu_window(m, 10);
  EXPECT_EQ(m.visible_rows, 3u);
  EXPECT_EQ(menu_rows_needed(m), 3u);
  m.matches.resize(100);
  const struct {
    std::size_t selected, visible, needed;
    bool above, below;
  } cases[] = {{0, 9, 10, false, true}, {99, 9, 10, true, false}, {50, 8, 10, true, true}};
  for (const auto& c : cases) {
    m.selected = c.selected;
    m.top = 0;
    fit_menu_window(m, 10);
    EXPECT_EQ(m.visible_rows, c.visible) << c.selected;
    EXPECT_EQ(m.top > 0, c.above) << c.selected;
    EXPECT_EQ(m.top + m.visible_rows < 100, c.below) << c.selected;
    EXPECT_LE(menu_rows_needed(m), 10u);
  }
}

TEST(CommandMenu, RowsLineUpTheirDescriptions) {
  App app = menu_app();
  std::string row;
  menu_row(app, row, "/", "new", "start afresh", {}, true);
  EXPECT_EQ(row, "› /new        start afresh");
  row.clear();
  menu_row(app, row, "/", "permissions", "the mode", {}, false);
  EXPECT_EQ(row.find("the mode"), std::string("  /permissions ").size());
}

std::vector<std::string> path_rows(App& app, std::string line) {
  set_input_text(app, std::move(line));
  command_menu(app);
  std::vector<std::string> out;
  if (app.line.menu.mode != MenuMode::Paths) return out;
  for (std::size_t i : app.line.menu.matches) out.push_back(app.line.menu.path_entries[i]);
  return out;
}

// A listed session's row: its name, requests, model, compaction and title
// always; the last request only where the title does not begin it.
TEST(CommandMenu, ASessionRowSaysWhatTheSessionHolds) {
  using core::session::ResumeListEntry;
  const auto entry = [](std::string title, std::string asked, std::string answered) {
    ResumeListEntry e;
    e.title = std::move(title);
    e.asked = std::move(asked);
    e.answered = std::move(answered);
    e.model = "claude-x";
    e.requests = 2;
    return e;
  };
  struct Case {
    ResumeListEntry entry;
    std::string want;
  };
  ResumeListEntry named = entry("fix the parser", "fix the parser", "Fixed.");
  named.name = "parser work";
  named.requests = 1;
  named.compacted = true;
  ResumeListEntry bare = entry("", "", "");
  bare.model.clear();
  bare.requests = 0;
  const Case cases[] = {
      {entry("fix the parser", "and the tests", "Done."),
       "2 requests · claude-x · fix the parser · and the tests → Done."},
      {entry("fix the parser in the…", "fix the parser in the reader", "Done."),
       "2 requests · claude-x · fix the parser in the… → Done."},
      {named, "parser work · 1 request · claude-x · compacted · fix the parser → Fixed."},
      {bare, "0 requests"},
  };
  for (const Case& c : cases) {
    std::string out;
    push_session_summary(c.entry, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(PathCompletion, ListsFiltersAndCompletesTheAtWord) {
  test::TempDir dir;
  test::write_file(dir.path() / "src" / "main.cpp", "x");
  test::write_file(dir.path() / "my file", "x");
  test::write_file(dir.path() / ".hidden", "x");
  test::write_file(dir.path() / "bad\x1b[2Jname", "x");
  test::write_file(dir.path() / std::string("latin\xe9"), "x");
  std::filesystem::create_directory_symlink(dir.path() / "src", dir.path() / "link");
  App app = menu_app();
  app.line.menu.current_dir = dir.path().string();

  EXPECT_EQ(path_rows(app, "@"), (Names{"link/", "my file", "src/"}));
  EXPECT_EQ(path_rows(app, "look at @."), Names{".hidden"});
  EXPECT_EQ(path_rows(app, "/attach @sr"), Names{"src/"});
  // A directory completes with its slash and no space, and is listed at once.
  (void)handle_key(app, make_key(KeyKind::Tab), platform::MonoTime{});
  EXPECT_EQ(app.line.input, "/attach @src/");
  EXPECT_EQ(path_rows(app, app.line.input), Names{"main.cpp"});
  // A name with a space is escaped, and a space ends the word.
  (void)path_rows(app, "@my");
  (void)handle_key(app, make_key(KeyKind::Tab), platform::MonoTime{});
  EXPECT_EQ(app.line.input, "@my\\ file ");
  EXPECT_EQ(app.line.cursor, app.line.input.size());
  // Enter is the line's, not the menu's.
  (void)path_rows(app, "@my");
  EXPECT_FALSE(command_menu_key(app, make_key(KeyKind::Enter), platform::MonoTime{}));

  // Going back to a listed directory takes it from the cache; after a turn
  // the directory is read again.
  (void)path_rows(app, "@src/");
  std::filesystem::remove(dir.path() / "my file");
  EXPECT_EQ(path_rows(app, "@my"), Names{"my file"});
  app.line.menu.cache_stale = true;
  EXPECT_TRUE(path_rows(app, "@my").empty());
}

TEST(PathCompletion, ADirectoryThatCannotBeOpenedListsNothing) {
  test::TempDir dir;
  test::write_file(dir.path() / "afile", "x");
  App app = menu_app();
  app.line.menu.current_dir = dir.path().string();
  EXPECT_TRUE(path_rows(app, "@missing/").empty());
  EXPECT_TRUE(path_rows(app, "@afile/").empty());
  EXPECT_EQ(app.line.menu.mode, MenuMode::Paths);
}

TEST(PathCompletion, FindsTheWordUnderTheCursor) {
  const struct {
    std::string_view text;
    std::size_t cursor;
    std::optional<std::string_view> after;
  } cases[] = {
      {"see @src/ma", 11, "src/ma"},
      {"see @my\\ fi", 11, "my\\ fi"},
      {"see @src now", 12, std::nullopt},
      {"mail@x", 6, std::nullopt},
      {"@", 1, ""},
  };
  for (const auto& c : cases) {
    const auto w = find_at_word(c.text, c.cursor);
    ASSERT_EQ(w.has_value(), c.after.has_value()) << c.text;
    if (w) {
      EXPECT_EQ(w->after, *c.after) << c.text;
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
