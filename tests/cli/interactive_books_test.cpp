// The books through the real program in tmux against the scripted provider on 127.0.0.1:
// the warm-up at the session's start builds the cache of the book that is on and sweeps the
// stale files of the cache directory, and `/books shelf PATH|off` moves the shelf in
// books.toml, refusing a path that is no directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test::have_tmux;
using test::shell_quoted;
using test::TmuxRun;
using test::type_line;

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

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
