// The books through the real program in tmux against the scripted provider on 127.0.0.1:
// the warm-up at the session's start builds the cache of the book that is on and sweeps the
// stale files of the cache directory, and `/books shelf PATH|off` moves the shelf in
// books.toml, refusing a path that is no directory; `/books` opens the window over the shelf
// and the online library, whose choice is written on Enter and told to the model with the
// next request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/book_library.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test::have_tmux;
using test::shell_quoted;
using test::TmuxRun;
using test::type_line;

// A book of the shelf made by sqlite3, titled in its meta table.
void make_book(const fs::path& dir, const std::string& title) {
  fs::create_directories(dir);
  ASSERT_EQ(
      test::run_command("sqlite3 " + shell_quoted((dir / "library.sqlite").string()) +
                        " \"CREATE TABLE meta(key, value); INSERT INTO meta VALUES ('name', '" +
                        title + "');\"")
          .status,
      0);
}

TEST(InteractiveBooks, WarmUpSweepsAndTheShelfMoves) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir work;  // outside git: the project's key is the directory itself
  test::TempDir shelves;
  const fs::path one = shelves.path() / "one", two = shelves.path() / "two";
  fs::create_directories(one / "alpha");
  fs::create_directories(two);
  ASSERT_EQ(test::run_command(
                "sqlite3 " + shell_quoted((one / "alpha" / "library.sqlite").string()) +
                " \"CREATE TABLE meta(key, value); CREATE TABLE documents(rowid_ INTEGER PRIMARY "
                "KEY, document_id, title, metadata); CREATE TABLE chunks(source_id, "
                "document_rowid, build_id, section_id, ordinal, kind, flags, heading_text, "
                "heading_path, text, char_start, char_end, idents, content_hash); INSERT INTO "
                "documents VALUES (1, 'd1', 'Animals', '{}'); INSERT INTO chunks VALUES ('c1', 1, "
                "'b', '', 1, 'p', '[]', '', '[]', 'A dog.', 0, 6, '', 0);\"")
                .status,
            0);
  const std::string toml = "shelf = \"" + one.string() + "\"\n\n[[project]]\npath = \"" +
                           work.path().string() + "\"\nbooks = \"alpha\"\n";
  // The stale files are there before the program starts: a cache of a book that left the
  // shelf and a temporary file of a build that died three hours ago.
  const std::string dir = "\"$XDG_DATA_HOME/vexmoor/books\"";
  test::TmuxOptions options;
  options.directory = work.path();
  options.config_files = {{"books.toml", toml}};
  options.prelude = "mkdir -p " + dir + " && : > " + dir + "/gone.v2.book && : > " + dir +
                    "/alpha.v2.tmp99990000 && touch -d '3 hours ago' " + dir +
                    "/alpha.v2.tmp99990000";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("\u00b7 ready")) << t.screen();

  const fs::path books = t.home().data_dir() / "books";
  EXPECT_TRUE(t.wait_for(
      [&] {
        return fs::exists(books / "alpha.v2.book") && !fs::exists(books / "gone.v2.book") &&
               !fs::exists(books / "alpha.v2.tmp99990000");
      },
      std::chrono::seconds(45)));

  const fs::path settings = t.home().config_dir() / "books.toml";
  type_line(t, "/books shelf " + (work.path() / "nowhere").string());
  EXPECT_TRUE(t.wait_for_text((work.path() / "nowhere").string() + ": no such directory"))
      << t.screen();
  EXPECT_EQ(test::read_file(settings), toml);

  type_line(t, "/books shelf " + two.string());
  EXPECT_TRUE(t.wait_for_text("books: the shelf is " + two.string())) << t.screen();
  const std::string written = test::read_file(settings);
  EXPECT_NE(written.find("shelf = \"" + two.string() + "\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("books = \"alpha\""), std::string::npos) << written;

  type_line(t, "/books shelf off");
  EXPECT_TRUE(t.wait_for_text("books: no shelf \u2014 the books are off")) << t.screen();
  EXPECT_EQ(test::read_file(settings).find("shelf ="), std::string::npos);
  test::quit(t);
  EXPECT_TRUE(server.requests().empty());  // nothing of it went to the model
}

TEST(InteractiveBooks, WindowChoosesBooksAndTheModelHearsOfIt) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kWait = std::chrono::seconds(45);
  test::TempDir work;
  test::TempDir shelves;
  const fs::path one = shelves.path() / "one", two = shelves.path() / "two";
  make_book(one / "alpha", "Alpha");
  make_book(one / "guide1", "Guide \u2014 Part 1");
  make_book(one / "guide2", "Guide \u2014 Part 2");
  make_book(two / "beta", "Beta");
  test::BookLibraryServer library(
      true,
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"libraries\":[{\"library_id\":\"lib\",\"name\":\"Web Lib\"}]}"}]}})");
  test::TmuxOptions options;
  options.directory = work.path();
  options.config_files = {{"books.toml", "shelf = \"" + one.string() + "\"\nonline = \"" +
                                             library.server.url("/mcp") +
                                             "\"\n\n[[project]]\npath = \"" + work.path().string() +
                                             "\"\nbooks = \"alpha\"\n"}};
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("\u00b7 ready", kWait)) << t.screen();

  type_line(t, "/books");
  ASSERT_TRUE(t.wait_for_text("mirrath \u00b7 1", kWait)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("books \u00b7 " + one.string(), kWait)) << t.screen();
  const std::string shown = t.screen();
  EXPECT_NE(shown.find("\u203a   [x] Alpha"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u25b8 [ ] Guide \u00b7 Part 1, Part 2"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u25b8 [ ] mirrath \u00b7 1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 of 4 on"), std::string::npos) << shown;

  // Alpha off, the series on, the online library (opened) on: nothing is written before
  // Enter.
  const fs::path settings = t.home().config_dir() / "books.toml";
  const std::string before = test::read_file(settings);
  t.send_keys("Space");
  t.send_keys("Down");
  t.send_keys("Space");
  t.send_keys("Down");
  t.send_keys("Right");
  ASSERT_TRUE(t.wait_for_text("  [ ] Web Lib", kWait)) << t.screen();
  t.send_keys("Space");
  ASSERT_TRUE(t.wait_for_text("[x] mirrath \u00b7 1 of 1 on", kWait)) << t.screen();
  EXPECT_NE(t.screen().find("\u25b8 [x] Guide \u00b7 Part 1, Part 2"), std::string::npos)
      << t.screen();
  EXPECT_EQ(test::read_file(settings), before);
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("books on: Guide \u2014 Part 1, Guide \u2014 Part 2, Web Lib", kWait))
      << t.screen();
  const auto books = test::run_command(
      "python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], \"rb\"))"
      "[\"project\"][0][\"books\"])' " +
      shell_quoted(settings.string()));
  EXPECT_EQ(books.out, "guide1 guide2 web-lib\n") << books.out;

  type_line(t, "what may you read?");
  ASSERT_TRUE(t.wait_for_text("Noted.", kWait)) << t.screen();
  const auto asked = server.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find("The person turned on these books (the others are off): guide1, "
                               "guide2, web-lib."),
            std::string::npos)
      << asked[0].body;

  // `s` moves the shelf; the window reads the new one.
  type_line(t, "/books");
  ASSERT_TRUE(t.wait_for_text("Enter apply", kWait)) << t.screen();
  t.send_keys("s");
  t.send_keys("C-u");
  t.send_keys("-l " + shell_quoted(two.string()));
  t.send_keys("Enter");
  EXPECT_TRUE(t.wait_for_text("books: the shelf is " + two.string(), kWait)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("[ ] Beta", kWait)) << t.screen();
  EXPECT_NE(test::read_file(settings).find("shelf = \"" + two.string() + "\""), std::string::npos);
  t.send_keys("Escape");
  EXPECT_TRUE(test::gone(t, "[ ] Beta")) << t.screen();
  test::quit(t);
}

// With books on and no `online =` line the window lists the shelf alone and says at its foot
// why no online library stands beside it, and where it would be set; F1 shows its keys.
TEST(InteractiveBooks, WithoutAnOnlineLineTheWindowSaysWhyOnlyTheShelfShows) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kWait = std::chrono::seconds(45);
  test::TempDir work;
  test::TempDir shelves;
  make_book(shelves.path() / "alpha", "Alpha");
  test::TmuxOptions options;
  options.directory = work.path();
  options.config_files = {{"books.toml", "shelf = \"" + shelves.path().string() +
                                             "\"\n\n[[project]]\npath = \"" + work.path().string() +
                                             "\"\nbooks = \"alpha\"\n"}};
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("\u00b7 ready", kWait)) << t.screen();
  type_line(t, "/books");
  ASSERT_TRUE(t.wait_for_text("[x] Alpha", kWait)) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("online libraries: none, no online library is set in books.toml "
                      "\u2014 add online = \"https://HOST/mcp\" to it",
                      kWait))
      << t.screen();
  // F1 shows the window's own keys; Esc there comes back to the window.
  t.send_keys("F1");
  ASSERT_TRUE(t.wait_for_text("─ keys", kWait)) << t.screen();
  EXPECT_TRUE(
      t.wait_for_text("↑↓ choose · →← open/fold · Space on/off · Enter apply · s shelf · "
                      "r read again · Esc close"))
      << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "─ keys")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "[x] Alpha")) << t.screen();
  test::quit(t);
}

// Narrower, the note folds onto more rows rather than losing its end.
TEST(InteractiveBooks, TheOnlineNoteFoldsInANarrowWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kWait = std::chrono::seconds(45);
  for (const int columns : {80, 120}) {
    test::TempDir work;
    test::TempDir shelves;
    make_book(shelves.path() / "alpha", "Alpha");
    test::TmuxOptions options;
    options.directory = work.path();
    options.columns = columns;
    // At 120 columns the sidebar takes its share of the width.
    options.settings = columns == 120 ? "" : "sidebar = \"off\"\n";
    options.config_files = {{"books.toml", "shelf = \"" + shelves.path().string() +
                                               "\"\n\n[[project]]\npath = \"" +
                                               work.path().string() + "\"\nbooks = \"alpha\"\n"}};
    test::ScriptedHttpServer server;
    TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
    ASSERT_TRUE(t.wait_for_text("\u00b7 ready", kWait)) << t.screen();
    type_line(t, "/books");
    ASSERT_TRUE(t.wait_for_text("[x] Alpha", kWait)) << t.screen();
    ASSERT_TRUE(t.wait_for_text("to it", kWait)) << columns << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("online libraries: none,"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\"https://HOST/mcp\" to it"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("online\u2026"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("books.toml\u2026"), std::string::npos) << screen;
    t.send_keys("Escape");
    ASSERT_TRUE(test::gone(t, "[x] Alpha")) << t.screen();
    test::quit(t);
  }
}

// The first opening, with no shelf set and no online library, says what to press: its last
// words stand whole at 80 columns and at 120 beside the sidebar.
TEST(InteractiveBooks, TheFirstOpeningSaysWhatToPressAtEveryWidth) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto kWait = std::chrono::seconds(45);
  for (const int columns : {80, 120}) {
    test::TmuxOptions options;
    options.columns = columns;
    options.settings = columns == 120 ? "" : "sidebar = \"off\"\n";
    test::ScriptedHttpServer server;
    TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
    ASSERT_TRUE(t.wait_for_text("\u00b7 ready", kWait)) << t.screen();
    type_line(t, "/books");
    ASSERT_TRUE(t.wait_for_text("no shelf is set", kWait)) << t.screen();
    ASSERT_TRUE(t.wait_for_text("(a directory of books)", kWait)) << columns << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("press s and give"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\u2026 \u2502"), std::string::npos) << screen;
    // The shelf prompt it asks for opens.
    t.send_keys("s");
    ASSERT_TRUE(t.wait_for_text("Enter \u2014 set the shelf", kWait)) << t.screen();
    test::press_escape(t);
    ASSERT_TRUE(test::gone(t, "set the shelf")) << t.screen();
    test::press_escape(t);
    ASSERT_TRUE(test::gone(t, "books \u00b7 mirrath")) << t.screen();
    test::quit(t);
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
