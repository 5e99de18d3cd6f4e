// The shelf and the project's choice of books in books.toml: which directories count as
// books, setting and removing the shelf under the file's lock, turning books on with the
// note for the model, the warm-up's sweep of the cache directory, and the listing's order.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/temp_home.h"
#include "tools/books/store.h"

namespace vx::tools::books {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

void make_book(const fs::path& dir, std::string_view meta_name = "") {
  fs::create_directories(dir);
  std::string sql =
      "CREATE TABLE meta(key, value);"
      "CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata);"
      "INSERT INTO documents VALUES (1, 'd1', 'Animals', '{}');"
      "CREATE TABLE chunks(source_id, document_rowid, build_id, section_id, ordinal, kind, flags,"
      " heading_text, heading_path, text, char_start, char_end, idents, content_hash);"
      "INSERT INTO chunks VALUES ('c1', 1, 'b', '', 1, 'p', '[]', '', '[]', 'A dog.', 0, 6, '', "
      "0);";
  if (!meta_name.empty()) sql += fmt::format("INSERT INTO meta VALUES ('name', '{}');", meta_name);
  ASSERT_EQ(test::run_command("sqlite3 '" + (dir / "library.sqlite").string() + "' \"" + sql + "\"")
                .status,
            0);
}

void age(const fs::path& p, std::chrono::seconds by) {
  const auto when = std::chrono::system_clock::now() - by;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timeval tv[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

struct Shelf {
  test::TempDir dir;
  fs::path shelf = dir.path() / "shelf";
  fs::path toml = dir.path() / "config" / "books.toml";
  fs::path cache = dir.path() / "data" / "books";
  std::shared_ptr<BooksStore> store() {
    return std::make_shared<BooksStore>(toml.string(), cache.string(), "/p");
  }
  void settings(std::string_view text) {
    fs::create_directories(toml.parent_path());
    test::write_file(toml, text);
  }
};

TEST(BooksShelf, ListsOnlyPlainNamesHoldingALibrary) {
  Shelf s;
  make_book(s.shelf / "a");
  make_book(s.shelf / "b.c");
  make_book(s.shelf / "with space");
  make_book(s.shelf / std::string(201, 'x'));
  make_book(s.shelf / "...");
  fs::create_directories(s.shelf / "empty");
  fs::create_directories(s.shelf / "dir-db" / "library.sqlite");  // a directory, not a file
  s.settings("shelf = \"" + s.shelf.string() + "\"\n");
  auto listed = s.store()->list_shelf();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& b : *listed) {
    names.push_back(b.name);
    EXPECT_EQ(b.path, (s.shelf / b.name).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b.c"}));

  Shelf none;
  EXPECT_EQ(none.store()->list_shelf().error(), "no shelf is set");
  none.settings("shelf = \"" + (none.dir.path() / "gone").string() + "\"\n");
  EXPECT_EQ(none.store()->list_shelf().error(),
            (none.dir.path() / "gone").string() + ": No such file or directory");
}

TEST(BooksShelf, SetsAndRemovesTheShelfKeepingTheRest) {
  Shelf s;
  // A directory whose name needs escaping in books.toml.
  const fs::path odd = s.dir.path() / "we\"ird\\shelf";
  fs::create_directories(odd);
  const std::string others =
      "\n[[project]]\npath = \"/q\"\nserver = \"other\"\nbooks = \"x\"\n"
      "\n[[project]]\npath = \"/p\"\nserver = \"mirrath\"\nbooks = \"alpha\"\n";
  s.settings("online = \"https://lib.example/mcp\"\n" + others);
  auto store = s.store();

  // A file is no shelf: refused before anything changes on disk.
  test::write_file(s.dir.path() / "file", "x");
  const std::string before = test::read_file(s.toml);
  const std::string file = (s.dir.path() / "file").string();
  EXPECT_EQ(store->set_books_shelf(file).error(), file + ": no such directory");
  EXPECT_EQ(test::read_file(s.toml), before);

  auto set = store->set_books_shelf("  " + odd.string() + " ");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, "books: the shelf is " + odd.string() +
                      " \u2014 /books turns books on; a session started without a shelf gets "
                      "the tools from the next one");
  EXPECT_EQ(store->shelf_dir(), odd.string());
  const std::string written = test::read_file(s.toml);
  EXPECT_NE(written.find("shelf = \"" + s.dir.path().string() + "/we\\\"ird\\\\shelf\"\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("online = \"https://lib.example/mcp\""), std::string::npos) << written;
  EXPECT_NE(written.find(others), std::string::npos) << written;
  // A new session reads back the same shelf.
  EXPECT_EQ(s.store()->shelf_dir(), odd.string());

  for (const char* off : {"  off ", ""}) {
    ASSERT_TRUE(store->set_books_shelf(odd.string()));
    EXPECT_EQ(store->set_books_shelf(off).value(), "books: no shelf \u2014 the books are off");
    EXPECT_FALSE(store->shelf_dir());
    EXPECT_EQ(test::read_file(s.toml).find("shelf ="), std::string::npos);
  }
}

TEST(BooksShelf, TurningBooksOnWritesTheChoiceAndWarmsTheBooksUp) {
  Shelf s;
  make_book(s.shelf / "alpha");
  make_book(s.shelf / "beta");
  s.settings("shelf = \"" + s.shelf.string() +
             "\"\n\n[[project]]\npath = \"/p\"\nserver = \"other\"\nbooks = \"x\"\n"
             "\n[[project]]\npath = \"/p\"\nbooks = \"alpha\"\n"
             "\n[[project]]\npath = \"/q\"\nbooks = \"beta\"\n"
             "\n[[project]]\npath = \"/p\"\nbooks = \"beta\"\n");
  auto store = s.store();
  const std::string before = test::read_file(s.toml);
  EXPECT_EQ(store->books_note_for_model({"alpha", "a/b"}).error(), "`a/b` is not a book's name");
  EXPECT_EQ(test::read_file(s.toml), before);

  auto note = store->books_note_for_model({"beta", "alpha"});
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note,
            "<note from=\"vexmoor\" about=\"books\">The person turned on these books (the others "
            "are off): beta, alpha. book_search searches them.</note>");
  EXPECT_EQ(store->books_on_for_project(), (std::vector<std::string>{"beta", "alpha"}));
  // Every section of this project is replaced by one at the end; another server's stays.
  EXPECT_EQ(test::read_file(s.toml),
            "# mirrath's shelf and the books on, per project (F3 \u2192 Books, /books).\n"
            "# Written by vexmoor.\n"
            "shelf = \"" +
                s.shelf.string() +
                "\"\n"
                "\n[[project]]\npath = \"/p\"\nserver = \"other\"\nbooks = \"x\"\n"
                "\n[[project]]\npath = \"/q\"\nserver = \"mirrath\"\nbooks = \"beta\"\n"
                "\n[[project]]\npath = \"/p\"\nserver = \"mirrath\"\nbooks = \"beta alpha\"\n");
  // The warm-up thread opens both books: their cache files appear.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!fs::exists(s.cache / "alpha.v2.book") || !fs::exists(s.cache / "beta.v2.book")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(s.cache / "alpha.v2.book"));
  EXPECT_TRUE(fs::exists(s.cache / "beta.v2.book"));

  EXPECT_EQ(store->books_note_for_model({}).value(),
            "<note from=\"vexmoor\" about=\"books\">The person turned off every book: "
            "book_search has nothing to search.</note>");
  EXPECT_TRUE(store->books_on_for_project().empty());
  EXPECT_EQ(test::read_file(s.toml).find("books = \"beta alpha\""), std::string::npos);
}

TEST(BooksShelf, RefreshSweepsStaleCacheFiles) {
  Shelf s;
  make_book(s.shelf / "alpha");
  s.settings("shelf = \"" + s.shelf.string() + "\"\n");
  fs::create_directories(s.cache);
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool stays;
  };
  const Case cases[] = {
      {"alpha.v2.book", std::chrono::hours(5), true},        // a current book
      {"gone.v2.book", std::chrono::seconds(0), false},      // its book left the shelf
      {"alpha.v2.tmp123400", std::chrono::hours(2), false},  // a dead build's
      {"alpha.v2.tmp123401", std::chrono::minutes(10), true},
      {"x.tmp", std::chrono::hours(2), true},  // no temporary name
      {"x.tmpa", std::chrono::hours(2), true},
      {"web-libraries.tsv", std::chrono::hours(48), true},
  };
  for (const auto& c : cases) {
    test::write_file(s.cache / c.name, "x");
    age(s.cache / c.name, c.age);
  }
  s.store()->refresh_shelf();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(s.cache / c.name), c.stays) << c.name;
}

TEST(BooksShelf, ListsSourcesShelfFirstByTitle) {
  Shelf s;
  make_book(s.shelf / "b1", "beta");
  make_book(s.shelf / "a1", "Alpha");
  make_book(s.shelf / "zeta");  // no name in its meta: its directory's name
  s.settings("shelf = \"" + s.shelf.string() +
             "\"\n\n[[project]]\npath = \"/p\"\nbooks = \"b1\"\n");
  int reports = 0;
  auto listing = s.store()->list_book_sources([&](auto sources, auto on) {
    ++reports;
    EXPECT_EQ(sources.size(), 3u);
    EXPECT_EQ(on, std::vector<std::string>{"b1"});
  });
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(reports, 1);
  using Source = BookService::BookSource;
  EXPECT_EQ(listing->sources,
            (std::vector<Source>{
                {"a1", "Alpha", "shelf"}, {"b1", "beta", "shelf"}, {"zeta", "zeta", "shelf"}}));
  EXPECT_EQ(listing->on, std::vector<std::string>{"b1"});

  // An empty shelf is an empty listing; an unreadable one with no online library an error.
  Shelf empty;
  fs::create_directories(empty.shelf);
  empty.settings("shelf = \"" + empty.shelf.string() + "\"\n");
  auto nothing = empty.store()->list_book_sources([&](auto, auto) { ++reports; });
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->sources.empty());
  EXPECT_EQ(reports, 1);
  Shelf none;
  EXPECT_EQ(none.store()->list_book_sources([](auto, auto) {}).error(),
            "no shelf is set; no online library is set in books.toml: press s and give "
            "mirrath's shelf (a directory of books)");
}

TEST(BooksShelf, SortPutsTheShelfFirstThenKindThenLowerTitle) {
  using Source = BookService::BookSource;
  std::vector<Source> rows = {{"w1", "Zed", "docs"},    {"b", "beta", "shelf"},
                              {"w2", "able", "laws"},   {"a", "Alpha", "shelf"},
                              {"w3", "Éclair", "docs"}, {"a2", "alpha", "shelf"}};
  sort_book_sources(rows);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a2", "b", "w1", "w3", "w2"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::books
