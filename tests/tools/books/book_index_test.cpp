// A book made by sqlite3 loaded into its cache file and searched: rows, term index, cache
// checks, load failures, and the rankers held to FTS5's bm25() on the same stemmed words.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "support/temp_home.h"
#include "tools/books/index/book_load.h"
#include "tools/books/search/book_search.h"
#include "tools/books/text/tokenize.h"

namespace vx::tools::books {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string run(const std::string& line) {
  std::string out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << line;
  return out;
}

std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

constexpr const char* kSchema =
    "CREATE TABLE meta(key TEXT, value TEXT);"
    "CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata, deleted);"
    "CREATE TABLE chunks(id INTEGER PRIMARY KEY, source_id, document_rowid, build_id, section_id,"
    " ordinal, kind, flags, heading_text, heading_path, text, char_start, char_end, idents,"
    " content_hash, alive);";

struct ChunkRow {
  int document;
  const char* section;
  int ordinal;
  const char* heading;
  const char* text;
  const char* idents;
  const char* extra = "";  // more columns: flags, heading_path, content_hash, alive as SQL
};

// The book `alpha`: a directory holding library.sqlite, written by the sqlite3 program.
struct Book {
  test::TempDir dir;
  fs::path book_dir = dir.path() / "alpha";
  std::string db = (book_dir / "library.sqlite").string();

  explicit Book(const std::vector<ChunkRow>& chunks, const std::string& more_sql = "") {
    fs::create_directories(book_dir);
    std::string sql = kSchema;
    sql +=
        "INSERT INTO meta VALUES ('slug', 'alpha'), ('name', 'Alpha Guide'),"
        " ('description', '\"Dogs and more\"'), ('generation', '+7');";
    sql +=
        "INSERT INTO documents VALUES (1, 'd1', 'Dogs', "
        "'{\"a\":1,\"source_url\":\"https:\\/\\/x.example\\/d\"}', 0),"
        " (2, 'd2', 'Gone', '{}', 1), (3, 'd3', 'Cats', 'not json', NULL);";
    for (const auto& c : chunks) {
      sql += fmt::format(
          "INSERT INTO chunks (source_id, document_rowid, build_id, section_id, ordinal, kind,"
          " heading_text, text, idents, flags, heading_path, content_hash, alive) VALUES"
          " ('s', {}, 'b1', {}, {}, 'prose', {}, {}, {}, {});",
          c.document, sql_text(c.section), c.ordinal, sql_text(c.heading), sql_text(c.text),
          sql_text(c.idents), *c.extra ? c.extra : "'[]', '[]', 0, NULL");
    }
    run("sqlite3 " + shell_quote(db) + " " + shell_quote(sql + more_sql));
  }
};

const std::vector<ChunkRow> kChunks = {
    {1, "s1", 2, "", "The dog is running in the park with another dog.", "HashMap"},
    {1, "s1", 1, "Dogs", "A dog sleeps all day.", ""},
    {3, "s2", 1, "", "Running water is cold.", "x86-64 x86"},
    {3, "s2", 3, "", "Cats ignore the running dog jokes about cats.", "x86"},
    {2, "s3", 1, "", "A dog in a deleted document.", ""},
    {1, "s4", 1, "", "Dead chunk about a running dog.", "", "'[]', '[]', 0, 0.5"},
    {1, "s5", 1, "Intro", "Birds sing; nothing runs here.", "",
     "'[\"beta\", \"article\"]', '[\"Intro\", 3, \"Setup\",]', x'0102', 'yes'"},
};

// The cache file's bytes as the book store writes them, built in a file of the test's own.
std::expected<std::string, std::string> cache_bytes(const Book& b, const BookIdentity& identity,
                                                    size_t term_budget = kTermMapBudget) {
  test::TempDir dir;
  const fs::path out = dir.path() / "book.v2.book";
  const platform::UniqueFd fd(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid()) << out;
  if (auto built = build_book_cache(b.db, identity, b.book_dir.string(), fd.get(),
                                    dir.path().string(), out.string(), term_budget);
      !built)
    return std::unexpected(built.error());
  return test::read_file(out);
}

std::shared_ptr<OpenBook> load(const Book& b, const std::string& cache_dir) {
  const auto id = file_identity(b.db);
  EXPECT_TRUE(id);
  auto bytes = cache_bytes(b, *id);
  EXPECT_TRUE(bytes) << bytes.error();
  const std::string path = book_cache_path(cache_dir, "alpha");
  std::ofstream(path, std::ios::binary) << *bytes;
  auto opened = read_book_cache(path, id);
  EXPECT_TRUE(opened && std::holds_alternative<OpenBook>(*opened));
  return std::make_shared<OpenBook>(std::move(std::get<OpenBook>(*opened)));
}

TEST(BookLoad, RowsHeaderAndChunkTexts) {
  Book b(kChunks);
  test::TempDir cache;
  auto book = load(b, cache.path().string());
  EXPECT_EQ(book->slug, "alpha");
  EXPECT_EQ(book->name, "Alpha Guide");
  EXPECT_EQ(book->description, "Dogs and more");
  EXPECT_EQ(book->generation, 7);
  ASSERT_EQ(book->documents.size(), 2u);  // the deleted one is left out
  EXPECT_EQ(book->documents[0].source_url, "https://x.example/d");
  EXPECT_EQ(book->documents[1].source_url, "");
  ASSERT_EQ(book->chunks.size(), 5u);  // no deleted document's chunk, no dead chunk
  const BookChunk& last = book->chunks[4];
  EXPECT_EQ(last.heading_path, "Intro \u203a Setup");
  EXPECT_TRUE(last.is_article);
  EXPECT_EQ(last.content_hash, 258u);
  EXPECT_EQ(book->chunks[2].document, 1u);
  EXPECT_EQ(read_book_chunk(*book, 1).value(), "A dog sleeps all day.");
  EXPECT_EQ(read_book_chunk(*book, 5).error(), "no such chunk");
  EXPECT_EQ(chunks_of_same_section(*book, 0), (std::vector<uint64_t>{1, 0}));
  // The file starts with its magic and version 2, little-endian.
  std::ifstream in(book_cache_path(cache.path().string(), "alpha"), std::ios::binary);
  std::string head(12, '\0');
  in.read(head.data(), 12);
  EXPECT_EQ(head.substr(0, 12), std::string("vxmbook1\x02\x00\x00\x00", 12));
}

TEST(BookSearch, RunningDogsFindsTheRunAndDogChunkFirst) {
  Book b(kChunks);
  test::TempDir cache;
  auto book = load(b, cache.path().string());
  auto hits = books_search_stemmed(*book, "running dogs", 10);
  ASSERT_GE(hits.size(), 3u);
  EXPECT_EQ(hits[0].chunk, 0u);
  EXPECT_EQ(hits[1].chunk, 3u);
  EXPECT_GT(hits[1].score, 0);
  // Below them the chunks with either stem, a million lower, none twice.
  EXPECT_LT(hits[2].score, -kSecondPassOffset / 2);
  std::set<uint32_t> seen;
  for (const auto& h : hits) EXPECT_TRUE(seen.insert(h.chunk).second);
  EXPECT_TRUE(books_search_stemmed(*book, "the of and", 10).empty());
  EXPECT_TRUE(books_search_stemmed(*book, "running dogs", 0).empty());
  // Idents are found whatever their case; x86-64 goes ahead of the chunk holding only x86.
  auto ident = books_search(*book, "HashMap", 10);
  ASSERT_FALSE(ident.empty());
  EXPECT_EQ(ident[0].chunk, 0u);
  auto x86 = books_search(*book, "x86-64 and x86", 10);
  ASSERT_GE(x86.size(), 2u);
  EXPECT_EQ(x86[0].chunk, 2u);
}

// First-pass scores equal the negated FTS5 bm25() over the same stemmed words, the heading
// a column of weight 4 (FTS5 measures a row by all its columns, as the stem index does).
TEST(BookSearch, FirstPassScoresAreFts5Bm25) {
  Book b(kChunks);
  test::TempDir cache;
  auto book = load(b, cache.path().string());
  const auto stems = [](std::string_view text) {
    TermList words;
    tokenize_text(text, false, words);
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    return sql_text(joined);
  };
  std::string sql = "CREATE VIRTUAL TABLE f USING fts5(heading, body);";
  const size_t kept[] = {0, 1, 2, 3, 6};  // the rows the load keeps, in chunk order
  for (size_t i = 0; i < std::size(kept); ++i)
    sql += fmt::format("INSERT INTO f(rowid, heading, body) VALUES ({}, {}, {});", i,
                       stems(kChunks[kept[i]].heading), stems(kChunks[kept[i]].text));
  sql +=
      "SELECT rowid, printf('%.9f', -bm25(f, 4.0, 1.0)) FROM f WHERE f MATCH 'run AND dog'"
      " ORDER BY bm25(f, 4.0, 1.0), rowid;";
  const std::string fts = run("sqlite3 :memory: " + shell_quote(sql));
  std::string ours;
  for (const auto& h : books_search_stemmed(*book, "running dogs", 100))
    if (h.score > 0) ours += fmt::format("{}|{:.9f}\n", h.chunk, h.score);
  EXPECT_EQ(ours, fts);
  EXPECT_EQ(std::count(fts.begin(), fts.end(), '\n'), 2);
}

TEST(BookLoad, MissingTablesAndColumns) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"ALTER TABLE chunks DROP COLUMN idents;",
       "table `chunks` has no `idents`: not a mirrath book"},
      {"ALTER TABLE documents RENAME COLUMN rowid_ TO rid;",
       "table `documents` has no `rowid_`: not a mirrath book"},
      {"DROP TABLE meta;", "no table `meta`"},
      {"DROP TABLE chunks;", "no table `chunks`"},
  };
  for (const auto& c : cases) {
    Book b(kChunks, c.sql);
    auto got = cache_bytes(b, {});
    ASSERT_FALSE(got) << c.sql;
    EXPECT_EQ(got.error(), c.want);
  }
  // Without `alive` every chunk of a known document loads; an empty meta names the book
  // after its directory.
  Book b(kChunks, "ALTER TABLE chunks DROP COLUMN alive; DELETE FROM meta;");
  test::TempDir cache;
  auto book = load(b, cache.path().string());
  EXPECT_EQ(book->chunks.size(), 6u);
  EXPECT_EQ(book->slug, "alpha");
  EXPECT_EQ(book->name, "");
  EXPECT_EQ(book->generation, 0);
}

TEST(BookCache, MissesRebuildAndNeverCrash) {
  Book b(kChunks);
  test::TempDir cache;
  auto book = load(b, cache.path().string());
  const std::string path = book_cache_path(cache.path().string(), "alpha");
  std::ifstream in(path, std::ios::binary);
  const std::string sound{std::istreambuf_iterator<char>(in), {}};
  const auto id = file_identity(b.db);
  const auto is_miss = [&](const std::string& bytes, std::optional<BookIdentity> want) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto r = read_book_cache(path, want);
    return r && std::holds_alternative<BookCacheMiss>(*r);
  };
  EXPECT_FALSE(is_miss(sound, id));
  std::string other = sound;
  other[8] = 1;  // version 1
  EXPECT_TRUE(is_miss(other, id));
  other = sound;
  other[80] ^= 4;  // inside the index section
  EXPECT_TRUE(is_miss(other, id));
  EXPECT_TRUE(is_miss(sound.substr(0, 100), id));
  EXPECT_TRUE(is_miss(sound.substr(0, sound.size() - 3), id));  // cut inside the texts
  BookIdentity touched = *id;
  touched[1] += 1;
  EXPECT_TRUE(is_miss(sound, touched));
  EXPECT_FALSE(is_miss(sound, std::nullopt));
  // Flips anywhere: a miss, an error or a book, never a crash.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = sound;
    for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
    if (i % 3 == 0) bytes.resize(rng() % bytes.size());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    (void)read_book_cache(path, std::nullopt);
  }
  EXPECT_EQ(book_cache_path("c", "Field Notes [ü]"), "c/Field_Notes____.v2.book");
  EXPECT_EQ(book_build_id(*id).size(), 8u);
  EXPECT_TRUE(is_build_id("0a1B2c3D"));
  EXPECT_FALSE(is_build_id("0x1b2c3d"));
  EXPECT_FALSE(is_build_id("0a1b2c3"));
}

constexpr uint64_t kSameBookSize = 50850;
constexpr uint64_t kSameBookHash = 0x39671e7bf24047cf;
constexpr const char* kSameBookHits =
    "141 69 90 40 116 | ; 1 18 104 16 43 | ; 69 96 28 130 10 | 28 130 120 10 118 ; "
    "64 27 56 59 67 | 74 78 124 27 56 ; | ; 112 0 48 9 101 | ; ";

// A book of many chunks (headings, capitals, accents, digits, idents) gives the cache file
// byte for byte as the loader that held every chunk in memory wrote it, so its hits are the
// same too; the figures were taken from that loader.
TEST(BookLoad, ManyChunksGiveTheSameFileAndHitsAsBefore) {
  const char* words[] = {"Running", "dogs", "the", "cat's", "Über", "café", "naïve", "x86-64",
                         "HashMap", "v2.1", "ёлка", "walks", "walked", "quickly", "a", "park",
                         "Straße", "résumé", "IDs", "runner", "organization", "organize",
                         "hopping", "hoped", "ponies", "relational", "conditional", "sky"};
  std::mt19937 rng(5);
  std::vector<std::string> store;
  store.reserve(3 * 220);
  std::vector<ChunkRow> rows;
  for (int i = 0; i < 220; ++i) {
    std::string heading;
    if (i % 4 == 0) {
      const char* first = words[rng() % 28];
      heading = fmt::format("{} {}", first, words[rng() % 28]);
    }
    std::string text;
    for (int w = 0; w < 30; ++w) text += fmt::format("{}{}", w ? " " : "", words[rng() % 28]);
    std::string idents = i % 3 == 0 ? fmt::format("{} id{}", words[rng() % 28], i % 7) : "";
    store.push_back(std::move(heading));
    store.push_back(std::move(text));
    store.push_back(std::move(idents));
    rows.push_back({1 + i % 3, i % 2 ? "s1" : "s2", i, store[store.size() - 3].c_str(),
                    store[store.size() - 2].c_str(), store.back().c_str()});
  }
  Book b(rows);
  auto bytes = cache_bytes(b, {1, 2, 3, 4, 5});
  ASSERT_TRUE(bytes) << bytes.error();
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : *bytes) h = (h ^ c) * 1099511628211ull;
  EXPECT_EQ(bytes->size(), kSameBookSize);
  EXPECT_EQ(h, kSameBookHash) << fmt::format("{:#x}", h);
  // Term maps sent to runs after every chunk, or after a few, merge into the same file.
  for (size_t budget : {size_t{1}, size_t{30000}, size_t{50000}}) {
    auto spilled = cache_bytes(b, {1, 2, 3, 4, 5}, budget);
    ASSERT_TRUE(spilled) << spilled.error();
    EXPECT_TRUE(*spilled == *bytes) << budget;
  }
  test::TempDir cache;
  const std::string path = book_cache_path(cache.path().string(), "alpha");
  std::ofstream(path, std::ios::binary) << *bytes;
  auto opened = read_book_cache(path, std::nullopt);
  ASSERT_TRUE(opened && std::holds_alternative<OpenBook>(*opened));
  const OpenBook& book = std::get<OpenBook>(*opened);
  std::string hits;
  for (const char* q : {"running dog", "cafe organize", "hashmap", "x86-64", "elka", "walk park"}) {
    for (const auto& hit : books_search_stemmed(book, q, 5)) hits += fmt::format("{} ", hit.chunk);
    hits += "| ";
    for (const auto& hit : books_search(book, q, 5)) hits += fmt::format("{} ", hit.chunk);
    hits += "; ";
  }
  EXPECT_EQ(hits, kSameBookHits);
}

TEST(BookTerms, IndexSortsEncodesAndReadsBack) {
  TermMap map(true);
  add_chunk_terms(map, 5, {"b"}, {"b", "b", "b", "ab", "a"});
  add_chunk_terms(map, 7, {}, {"b"});
  add_chunk_terms(map, 300, {}, {"b"});
  std::string image;
  freeze_term_map(std::move(map), image);
  size_t pos = 0;
  auto index = read_term_section(image, pos);
  ASSERT_TRUE(index);
  EXPECT_EQ(pos, image.size());
  ASSERT_EQ(index->entries.size(), 3u);
  EXPECT_EQ(index->data.substr(index->entries[0].term_start, 1), "a");
  EXPECT_NE(find_term(*index, "ab"), nullptr);
  EXPECT_EQ(find_term(*index, "abc"), nullptr);
  std::vector<Posting> postings;
  read_postings(*index, "b", postings);
  EXPECT_EQ(postings, (std::vector<Posting>{{5, 3, 1}, {7, 1, 0}, {300, 1, 0}}));
  EXPECT_NE(image.find("\xa5\x02"), std::string::npos);  // 293 as two bytes
  EXPECT_EQ(parse_generation("-3"), -3);
  EXPECT_EQ(parse_generation("007"), 7);
  for (const char* bad : {"7x", "+", "2147483648", "", " 7", "+-3"})
    EXPECT_EQ(parse_generation(bad), 0) << bad;
}

TEST(BookRows, LenientStringLists) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(["Intro","Setup"])", {"Intro", "Setup"}},
      {"[]", {}},
      {"", {}},
      {"nope", {}},
      {R"(["A", 3, "B"])", {"A", "B"}},
      {R"(["A",])", {"A"}},
      {R"([,"A"])", {"A"}},
      {R"(["A", "b\q", "C"])", {"A"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_json_string_list(text), want) << text;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::books
