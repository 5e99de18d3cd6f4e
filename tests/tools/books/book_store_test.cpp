// The books store's refusals before anything is read: names that are no plain book name
// (they would be joined to the shelf), no shelf set, and a book not on the shelf.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "tools/books/store.h"

namespace vx::tools::books {
namespace VX_UNITY_ID {

TEST(BooksStore, RefusesBeforeReading) {
  test::TempDir dir;
  const auto toml = dir.path() / "books.toml";
  BooksStore none(toml.string(), (dir.path() / "cache").string(), "/p");
  EXPECT_EQ(none.open_book("alpha").error(), "no shelf is set");
  EXPECT_FALSE(none.shelf_dir());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cache"));

  test::write_file(toml, "shelf = \"" + dir.path().string() +
                             "\"\n[[project]]\npath = \"/p\"\nbooks = \"alpha ../etc\"\n");
  BooksStore store(toml.string(), (dir.path() / "cache").string(), "/p");
  EXPECT_EQ(store.books_on_for_project(), std::vector<std::string>{"alpha"});
  for (const char* bad : {"../etc", "a/b", "..", ""})
    EXPECT_EQ(store.open_book(bad).error(), fmt::format("`{}` is not a book's name", bad));
  EXPECT_EQ(store.open_book("alpha").error(), "`alpha` is not on the shelf");
}

// A book opened through the store is searched by the book tool, shared while unchanged, and
// opened again from a rebuilt cache when its database changes.
TEST(BooksStore, OpensSharesAndRebuilds) {
  test::TempDir dir;
  const auto shelf = dir.path() / "shelf";
  const auto db = shelf / "alpha" / "library.sqlite";
  std::filesystem::create_directories(db.parent_path());
  const std::string sql =
      "CREATE TABLE meta(key, value); INSERT INTO meta VALUES ('name', 'Alpha');"
      "CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata);"
      "INSERT INTO documents VALUES (1, 'd1', 'Animals', '{}');"
      "CREATE TABLE chunks(source_id, document_rowid, build_id, section_id, ordinal, kind, flags,"
      " heading_text, heading_path, text, char_start, char_end, idents, content_hash);"
      "INSERT INTO chunks VALUES ('c-dog', 1, 'b', '', 1, 'p', '[]', '', '[]', 'A dog sleeps.', 0, "
      "13, '', 0),"
      " ('c-run', 1, 'b', '', 2, 'p', '[]', '', '[]', 'Running water.', 0, 14, '', 0),"
      " ('c-run-dog', 1, 'b', '', 3, 'p', '[]', '', '[]', 'The dog is running in the park.', 0, "
      "31, '', 0);";
  ASSERT_EQ(test::run_command("sqlite3 '" + db.string() + "' \"" + sql + "\"").status, 0);
  const auto toml = dir.path() / "books.toml";
  test::write_file(
      toml, "shelf = \"" + shelf.string() + "\"\n[[project]]\npath = \"/p\"\nbooks = \"alpha\"\n");
  BooksStore store(toml.string(), (dir.path() / "cache").string(), "/p");
  auto first = store.open_book("alpha");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(store.open_book("alpha").value(), *first);
  const auto out = tool_book_search(store, {"running dogs"}, {}, 5);
  EXPECT_NE(out.text.find("[S1] alpha:c-run-dog"), std::string::npos) << out.text;
  ASSERT_EQ(
      test::run_command("sqlite3 '" + db.string() +
                        "' \"UPDATE chunks SET text = 'A cat.' WHERE source_id = 'c-run-dog'\"")
          .status,
      0);
  auto again = store.open_book("alpha");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, *first);
  EXPECT_EQ(store.read_book_chunk(**again, 2).value(), "A cat.");
  // No temporary file is left beside the cache.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "cache"))
    EXPECT_EQ(e.path().extension(), ".book") << e.path();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::books
