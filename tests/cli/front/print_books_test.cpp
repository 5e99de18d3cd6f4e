// The books through the real program in print mode against a scripted provider on
// 127.0.0.1: a book made by sqlite3 (its write-ahead log kept) is loaded into its cache file,
// the model's book_search finds the passage holding both words first, a rerun reuses the
// cache, and a change to the database rebuilds it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/book_library.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::string book_chunk(std::string_view delta, std::string_view finish = "null") {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) + "}]}\n\n";
}

std::string book_call(std::string_view name, std::string_view args_escaped) {
  return book_chunk(
             std::string(
                 R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")") +
             std::string(name) + R"(","arguments":")" + std::string(args_escaped) + R"("}}]})") +
         book_chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n";
}

std::string book_says(std::string_view text) {
  return book_chunk(std::string(R"({"role":"assistant","content":")") + std::string(text) +
                    R"("})") +
         book_chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

// python's sqlite3 writes the book in WAL mode and leaves without a checkpoint, so the
// committed rows stay in the log beside the file.
constexpr const char* kMakeBook = R"PY(
import os, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("PRAGMA journal_mode=WAL")
c.executescript("""
CREATE TABLE meta(key, value);
CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata, deleted);
CREATE TABLE chunks(source_id, document_rowid, build_id, section_id, ordinal, kind, flags,
  heading_text, heading_path, text, char_start, char_end, idents, content_hash, alive);
INSERT INTO meta VALUES ('slug', 'alpha'), ('name', 'Alpha');
INSERT INTO documents VALUES (1, 'd1', 'Animals', '{}', 0);
INSERT INTO chunks VALUES ('c-dog', 1, 'b', '', 1, 'prose', '[]', '', '[]', 'A dog sleeps all day long.', 0, 26, '', 0, 1);
INSERT INTO chunks VALUES ('c-run', 1, 'b', '', 2, 'prose', '[]', '', '[]', 'Running water is cold.', 0, 22, '', 0, 1);
INSERT INTO chunks VALUES ('c-run-dog', 1, 'b', '', 3, 'prose', '[]', '', '[]', 'The dog is running in the park.', 0, 31, '', 0, 1);
""")
os._exit(0)
)PY";

struct BooksRun {
  test::TempHome home;
  test::TempDir project;
  test::TempDir shelf;
  test::ScriptedHttpServer server;
  std::filesystem::path db = shelf.path() / "alpha" / "library.sqlite";
  std::filesystem::path cache = home.data_dir() / "books" / "alpha.v2.book";

  BooksRun() {
    std::filesystem::create_directories(db.parent_path());
    test::write_file(project.path() / "make_book.py", kMakeBook);
    EXPECT_EQ(test::run_command("python3 '" + (project.path() / "make_book.py").string() + "' '" +
                                db.string() + "'")
                  .status,
              0);
    std::filesystem::create_directories(home.config_dir());
    test::write_file(home.config_dir() / "books.toml",
                     "shelf = \"" + shelf.path().string() + "\"\n\n[[project]]\npath = \"" +
                         project.path().string() + "\"\nserver = \"mirrath\"\nbooks = \"alpha\"\n");
  }
  test::CommandResult run(const std::string& flags) {
    return test::run_command("cd '" + project.path().string() + "' && DEEPSEEK_API_KEY=sk-test '" +
                             test::program_path() + "' --provider deepseek --url '" +
                             server.url("/chat/completions") + "' " + flags + " 2>&1");
  }
  // Asks once for "running dogs"; gives the tool's answer as the model got it.
  std::string search() {
    server.push(
        test::event_stream_answer(book_call("book_search", R"({\"queries\":[\"running dogs\"]})")));
    server.push(test::event_stream_answer(book_says("Found.")));
    const auto r = run("-p 'find running dogs'");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto asked = server.requests();
    return asked.empty() ? "" : asked.back().body;
  }
  // Two book_read calls with these arguments, then the answer; gives the requests the
  // model was sent (the second and third carry each read's result).
  std::vector<test::ReceivedRequest> read_twice(std::string_view first, std::string_view second,
                                                const std::string& prompt) {
    server.push(test::event_stream_answer(book_call("book_read", first)));
    server.push(test::event_stream_answer(book_call("book_read", second)));
    server.push(test::event_stream_answer(book_says("Read.")));
    const auto r = run("-p '" + prompt + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    return server.requests();
  }
};

TEST(PrintBooks, BookSearchFindsTheRunningDogFirstAndKeepsItsCache) {
  BooksRun b;
  ASSERT_TRUE(std::filesystem::exists(b.db.string() + "-wal"));
  const std::string body = b.search();
  const size_t first = body.find("[S1] alpha:c-run-dog");
  EXPECT_NE(first, std::string::npos) << body;
  EXPECT_EQ(test::read_file(b.cache).substr(0, 12), std::string("vxmbook1\x02\x00\x00\x00", 12));

  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(b.cache.c_str(), &before), 0);
  b.search();
  ASSERT_EQ(::stat(b.cache.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // reused, not written again
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  ASSERT_EQ(test::run_command(
                "sqlite3 '" + b.db.string() +
                "' \"UPDATE chunks SET text = 'A cat runs.' WHERE source_id = 'c-run-dog'\"")
                .status,
            0);
  const std::string changed = b.search();
  ASSERT_EQ(::stat(b.cache.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // rebuilt from the changed database
  EXPECT_EQ(changed.find("[S1] alpha:c-run-dog"), std::string::npos);
}

// A chunk's id carries the book's build after "@": one from another build says the book
// changed since the read began; a tag that is no build id is read as part of the name.
TEST(PrintBooks, AReadUnderAnotherBuildSaysToStartAgain) {
  BooksRun b;
  const auto asked = b.read_twice(R"({\"id\":\"alpha:c-dog@0000000A\"})",
                                  R"({\"id\":\"alpha:c-dog@0x00000a\"})", "read the dog");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_NE(asked[1].body.find("`alpha` changed since this read began: book_read `alpha:c-dog` "
                               "again from the start"),
            std::string::npos)
      << asked[1].body;
  EXPECT_NE(asked[2].body.find("no `c-dog@0x00000a` in `alpha` (the book may have changed"),
            std::string::npos)
      << asked[2].body;
}

using Library = test::BookLibraryServer;

TEST(PrintBooks, OnlineLibraryAnswersThroughMcp) {
  const std::string hits =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"S1 source_id=ab · Chapter 2\nThe dog runs home.\n\nSources: lib"}]}})";
  const std::string failed =
      R"({"jsonrpc":"2.0","id":1,"result":{"isError":true,"content":[{"type":"text","text":"{\"error\":{\"message\":\"index offline\",\"hint\":\"retry later\"}}"}]}})";
  struct Case {
    bool stateful;
    std::string reply;
    std::string expect;
  };
  for (const auto& c : {Case{true, hits, "[S1] web:ab \u203a Chapter 2\\nThe dog runs home."},
                        Case{false, hits, "[S1] web:ab \u203a Chapter 2\\nThe dog runs home."},
                        Case{true, failed, "mirrath: index offline (retry later)"}}) {
    BooksRun b;
    Library lib(c.stateful, c.reply);
    test::write_file(b.home.config_dir() / "books.toml",
                     "online = \"" + lib.server.url("/mcp") + "\"\n\n[[project]]\npath = \"" +
                         b.project.path().string() + "\"\nbooks = \"web-lib\"\n");
    const std::string body = b.search();
    EXPECT_NE(body.find(c.expect), std::string::npos) << body;
    const auto asked = lib.server.requests();
    ASSERT_GE(asked.size(), 3u);
    EXPECT_NE(asked[2].body.find(R"("method":"tools/call","params":{"name":"search_knowledge")"),
              std::string::npos)
        << asked[2].body;
    EXPECT_NE(asked[2].body.find(R"("library_ids":["lib"])"), std::string::npos);
    EXPECT_EQ(asked.back().method, c.stateful ? "DELETE" : "POST");
  }

  // book_read of a long source: the first part names its continuation, which the next
  // read sends back.
  {
    BooksRun b;
    Library lib(
        true,
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"S1 source_id=ab \u00b7 Chapter 2 [continuation=tok]]\n\nPart one."}]}})");
    test::write_file(b.home.config_dir() / "books.toml",
                     "online = \"" + lib.server.url("/mcp") + "\"\n\n[[project]]\npath = \"" +
                         b.project.path().string() + "\"\nbooks = \"web-lib\"\n");
    const auto asked = b.read_twice(R"({\"id\":\"web:ab\",\"scope\":\"section\"})",
                                    R"({\"id\":\"web:ab::cont::tok\",\"scope\":\"section\"})",
                                    "read it");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[1].body.find("web:ab \u00b7 section \u203a Chapter 2\\nPart one.\\n[goes on: "
                                 "book_read id `web:ab::cont::tok` scope section]"),
              std::string::npos)
        << asked[1].body;
    std::vector<std::string> reads;
    for (const auto& q : lib.server.requests())
      if (q.body.find("read_source") != std::string::npos) reads.push_back(q.body);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_NE(
        reads[0].find(R"("arguments":{"source_id":"ab","scope":"section","max_tokens":3000}})"),
        std::string::npos)
        << reads[0];
    EXPECT_NE(reads[1].find(R"("max_tokens":3000,"continuation":"tok"})"), std::string::npos)
        << reads[1];
  }

  // A plain http address of another host is refused before any connection.
  BooksRun b;
  test::write_file(b.home.config_dir() / "books.toml",
                   "online = \"http://pub.example/mcp\"\n\n[[project]]\npath = \"" +
                       b.project.path().string() + "\"\nbooks = \"web-lib\"\n");
  EXPECT_NE(b.search().find("http://pub.example/mcp: https only (or localhost)"),
            std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
