// The book reader's SQLite layer held to sqlite3 itself: files made by python's sqlite3
// module and the sqlite3 program read through the reader equal what python reads from a
// copy, damaged files give their exact texts, and random flips and cuts never crash it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "core/books/sqlite_file.h"
#include "core/books/sqlite_record.h"
#include "core/books/sqlite_schema.h"
#include "support/temp_home.h"

namespace vx::core::books {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

const std::string kOracle = std::string(VX_SOURCE_DIR) + "/tests/fixtures/books/sqlite_oracle.py";

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// Runs a shell line and gives its standard output; a failing line fails the test.
std::string run(const std::string& line) {
  std::string out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << line;
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * s.size());
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string cell(const SqlValue& v) {
  switch (v.index()) {
    case 0:
      return "n";
    case 1:
      return fmt::format("i:{}", std::get<int64_t>(v));
    case 2:
      return fmt::format("r:{:016x}", std::bit_cast<uint64_t>(std::get<double>(v)));
    case 3:
      return "t:" + hex(std::get<std::string>(v));
    default:
      return "b:" + hex(std::get<SqlBlob>(v).bytes);
  }
}

// Every table of the file through the reader, in the oracle's dump format.
std::expected<std::string, std::string> reader_dump(const std::string& path) {
  auto file = sqlite_open(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::string> names;
  {
    TableWalk walk(*file);
    const WantedColumns wanted{{0, 1}, false, 0};
    auto r = walk_table(walk, "sqlite_schema", 1, 0, [&](TableWalk& w, size_t h, uint32_t n) {
      return visit_leaf_rows(w, h, n, wanted, [&](int64_t, std::vector<SqlValue>& v) -> WalkResult {
        if (sql_value_text(v[0]) == "table") names.push_back(sql_value_text(v[1]));
        return WalkAnswer::GoOn;
      });
    });
    if (!r) return std::unexpected(r.error());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& name : names) {
    auto info = sqlite_parse_schema(*file, name);
    if (!info) return std::unexpected(info.error());
    out += "table " + name + "\n";
    WantedColumns wanted{{}, info->rowid_alias.has_value(), info->rowid_alias.value_or(0)};
    for (size_t i = 0; i < info->columns.size(); ++i) wanted.positions.push_back(i);
    TableWalk walk(*file);
    auto r = walk_table(walk, name, info->root_page, 0, [&](TableWalk& w, size_t h, uint32_t n) {
      return visit_leaf_rows(w, h, n, wanted,
                             [&](int64_t rowid, std::vector<SqlValue>& v) -> WalkResult {
                               out += std::to_string(rowid);
                               for (const auto& value : v) out += "\t" + cell(value);
                               out += "\n";
                               return WalkAnswer::GoOn;
                             });
    });
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

// The oracle's dumps of many files at once, one python run: each copy's dump by path.
std::map<std::string, std::string> oracle_dumps(const std::vector<fs::path>& copies) {
  std::string line = "python3 " + quoted(kOracle) + " dump";
  for (const auto& c : copies) line += " " + quoted(c.string());
  const std::string all = run(line);
  std::map<std::string, std::string> out;
  std::string* into = nullptr;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    const std::string_view l(all.data() + at, nl - at);
    if (l.starts_with("file ")) {
      into = &out[std::string(l.substr(5))];
    } else if (into) {
      into->append(l);
      into->push_back('\n');
    }
    at = nl + 1;
  }
  return out;
}

// The oracle reads a copy: sqlite3 may checkpoint the log into the file it opens.
fs::path copy_for_oracle(const fs::path& db) {
  const fs::path copy = db.string() + ".copy";
  fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  if (fs::exists(db.string() + "-wal"))
    fs::copy_file(db.string() + "-wal", copy.string() + "-wal",
                  fs::copy_options::overwrite_existing);
  return copy;
}

TEST(SqliteOracle, EveryTableEqualsPythonsRows) {
  struct Case {
    const char* spec;  // seed:page size:flags
    const char* cli;   // run by the sqlite3 program after python made the file
  };
  const Case cases[] = {
      {"1:4096", ""},
      {"2:512:deletes", ""},
      {"3:1024:deletes:vacuum", ""},
      {"4:65536", ""},
      {"5:8192:autovacuum:deletes", ""},
      {"6:4096:wal:kill", ""},                   // committed frames kept in the log
      {"7:1024:wal:uncommitted", ""},            // a killed writer's uncommitted frames
      {"8:2048", ".filectrl reserve_bytes 24"},  // reserved bytes on every page
      {"9:32768:wal:deletes:kill", ""},
  };
  test::TempDir dir;
  std::string make = "python3 " + quoted(kOracle) + " make-many";
  std::vector<fs::path> dbs, copies;
  for (const auto& c : cases) {
    dbs.push_back(dir.path() / fmt::format("r{}.db", dbs.size()));
    make += " " + quoted(dbs.back().string() + ":" + c.spec);
  }
  run(make);
  for (size_t i = 0; i < dbs.size(); ++i) {
    if (*cases[i].cli)
      run(fmt::format("sqlite3 {} {} VACUUM", quoted(dbs[i].string()), quoted(cases[i].cli)));
    copies.push_back(copy_for_oracle(dbs[i]));
  }
  auto want = oracle_dumps(copies);
  for (size_t i = 0; i < dbs.size(); ++i) {
    SCOPED_TRACE(fmt::format("{} {}", cases[i].spec, cases[i].cli));
    const auto got = reader_dump(dbs[i].string());
    ASSERT_TRUE(got) << got.error();
    const std::string& w = want[copies[i].string()];
    EXPECT_GT(w.size(), 20u);
    EXPECT_TRUE(*got == w) << "reader:\n"
                           << got->substr(0, 2000) << "\noracle:\n"
                           << w.substr(0, 2000);
  }
}

// --- files made by hand, page by page, for the faults sqlite3 never writes ---

std::string varint(uint64_t v) {
  if (v > 0x00ffffffffffffffULL) {
    std::string out(9, '\0');
    out[8] = static_cast<char>(v & 0xff);
    v >>= 8;
    for (int i = 7; i >= 0; --i, v >>= 7) out[i] = static_cast<char>((v & 0x7f) | 0x80);
    return out;
  }
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>((v & 0x7f) | (out.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  return out;
}

void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A record of text columns.
std::string record(const std::vector<std::string>& texts) {
  std::string types, bodies;
  for (const auto& t : texts) {
    types += varint(13 + 2 * t.size());
    bodies += t;
  }
  return varint(1 + types.size()) + types + bodies;
}

struct HandFile {
  uint32_t page_size = 512;
  std::vector<std::string> pages;  // page n at index n - 1

  HandFile() {
    pages.push_back(std::string(page_size, '\0'));
    std::string& p = pages[0];
    std::memcpy(p.data(), "SQLite format 3", 16);
    put16(p, 16, page_size);
    p[18] = p[19] = 1;
    put32(p, 56, 1);
  }
  uint32_t add_page() {
    pages.push_back(std::string(page_size, '\0'));
    return static_cast<uint32_t>(pages.size());
  }
  // A table leaf holding the cells (each a whole cell: sizes, rowid, payload), laid out
  // from the end of the page.
  void leaf(uint32_t n, const std::vector<std::string>& cells) {
    std::string& p = pages[n - 1];
    const size_t h = n == 1 ? 100 : 0;
    p[h] = 13;
    put16(p, h + 3, static_cast<uint32_t>(cells.size()));
    size_t end = page_size;
    for (size_t i = 0; i < cells.size(); ++i) {
      end -= cells[i].size();
      std::memcpy(p.data() + end, cells[i].data(), cells[i].size());
      put16(p, h + 8 + 2 * i, static_cast<uint32_t>(end));
    }
  }
  void interior(uint32_t n, const std::vector<uint32_t>& children, uint32_t right) {
    std::string& p = pages[n - 1];
    const size_t h = n == 1 ? 100 : 0;
    p[h] = 5;
    put16(p, h + 3, static_cast<uint32_t>(children.size()));
    put32(p, h + 8, right);
    size_t end = page_size;
    for (size_t i = 0; i < children.size(); ++i) {
      end -= 5;
      put32(p, end, children[i]);
      p[end + 4] = static_cast<char>(i + 1);  // the rowid key
      put16(p, h + 12 + 2 * i, static_cast<uint32_t>(end));
    }
  }
  static std::string cell(uint64_t rowid, const std::string& payload) {
    return varint(payload.size()) + varint(rowid) + payload;
  }
  // A schema naming table t at `root`, columns a and b; the root page is a 4-byte Integer.
  void schema(uint32_t root) {
    std::string rec;
    std::string types =
        varint(13 + 10) + varint(13 + 2) + varint(13 + 2) + varint(4) + varint(13 + 2 * 20);
    rec = varint(1 + types.size()) + types + "table" + "t" + "t";
    rec += std::string{static_cast<char>(root >> 24), static_cast<char>(root >> 16),
                       static_cast<char>(root >> 8), static_cast<char>(root)};
    rec += "CREATE TABLE t(a, b)";
    leaf(1, {cell(1, rec)});
  }
  void write(const fs::path& path) const {
    std::string all;
    for (const auto& p : pages) all += p;
    spit(path, all);
  }
};

// A sound hand file: schema, an interior root over two leaves, one row with an overflow
// chain of two pages.
HandFile sound_hand_file() {
  HandFile f;
  const uint32_t root = f.add_page(), left = f.add_page(), right = f.add_page();
  const uint32_t over1 = f.add_page(), over2 = f.add_page();
  f.schema(root);
  f.interior(root, {left}, right);
  f.leaf(left, {HandFile::cell(1, record({"x", "y"})), HandFile::cell(2, record({"z", ""}))});
  // 1200 bytes of payload: the local part, then two overflow pages of 508 bytes.
  const std::string big = record({std::string(1190, 'q'), "w"});
  const uint64_t local = local_payload_size(big.size(), f.page_size);
  std::string c = varint(big.size()) + varint(3) + big.substr(0, local);
  c += std::string{0, 0, 0, static_cast<char>(over1)};
  f.leaf(right, {c});
  std::string& o1 = f.pages[over1 - 1];
  put32(o1, 0, over2);
  o1.replace(4, 508, big.substr(local, 508));
  std::string& o2 = f.pages[over2 - 1];
  o2.replace(4, big.size() - local - 508, big.substr(local + 508));
  return f;
}

TEST(SqliteReader, HandFileReadsItsRows) {
  test::TempDir dir;
  const fs::path path = dir.path() / "hand.db";
  sound_hand_file().write(path);
  auto got = reader_dump(path.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "table t\n1\tt:78\tt:79\n2\tt:7a\tt:\n3\tt:" + hex(std::string(1190, 'q')) +
                      "\tt:77\n");
}

// A write-ahead log beside `db`, with the checksums sqlite3 would write; `big_endian`
// picks the 0x377f0683 form.
struct Frame {
  uint32_t page;
  std::string image;
  uint32_t commit;
};
void write_wal(const std::string& db, uint32_t page_size, const std::vector<Frame>& frames,
               bool big_endian) {
  uint32_t s1 = 0, s2 = 0;
  auto sum = [&](const std::string& data, size_t from, size_t len) {
    for (size_t i = from; i < from + len; i += 8) {
      uint32_t x[2];
      for (int k = 0; k < 2; ++k) {
        const auto* b = reinterpret_cast<const uint8_t*>(data.data() + i + 4 * k);
        x[k] = big_endian
                   ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                   : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
      }
      s1 += x[0] + s2;
      s2 += x[1] + s1;
    }
  };
  std::string out(32, '\0');
  put32(out, 0, big_endian ? 0x377f0683 : 0x377f0682);
  put32(out, 4, 3007000);
  put32(out, 8, page_size);
  put32(out, 16, 0x11223344);
  put32(out, 20, 0x55667788);
  sum(out, 0, 24);
  put32(out, 24, s1);
  put32(out, 28, s2);
  for (const auto& f : frames) {
    std::string h(24, '\0');
    put32(h, 0, f.page);
    put32(h, 4, f.commit);
    put32(h, 8, 0x11223344);
    put32(h, 12, 0x55667788);
    sum(h, 0, 8);
    sum(f.image, 0, f.image.size());
    put32(h, 16, s1);
    put32(h, 20, s2);
    out += h + f.image;
  }
  spit(db + "-wal", out);
}

TEST(SqliteReader, HandChecksummedBigEndianLogWins) {
  test::TempDir dir;
  const std::string path = (dir.path() / "wal.db").string();
  HandFile f = sound_hand_file();
  f.pages[0][18] = f.pages[0][19] = 2;
  f.write(path);
  HandFile newer = f, uncommitted = f;
  newer.leaf(3, {HandFile::cell(1, record({"new", "row"}))});
  uncommitted.leaf(3, {HandFile::cell(1, record({"torn", "row"}))});
  write_wal(path, 512, {{3, f.pages[2], 0}, {3, newer.pages[2], 6}, {3, uncommitted.pages[2], 0}},
            true);
  auto got = reader_dump(path);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->substr(0, 30), "table t\n1\tt:6e6577\tt:726f77\n3\t");
  // The same log with a broken header checksum is no log at all.
  std::string wal = slurp(path + "-wal");
  wal[25] ^= 1;
  spit(path + "-wal", wal);
  got = reader_dump(path);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->substr(0, 20), "table t\n1\tt:78\tt:79\n");
}

TEST(SqliteReader, DamagedFilesGiveTheirTexts) {
  using Mutate = std::function<void(HandFile&, size_t & cut, const std::string& path)>;
  struct Case {
    const char* what;
    Mutate mutate;
    std::string want;  // {path} stands for the file's path
  };
  const Case cases[] = {
      {"99 bytes", [](HandFile&, size_t& cut, const std::string&) { cut = 99; },
       "{path}: not an SQLite file"},
      {"cut mid-page", [](HandFile&, size_t& cut, const std::string&) { cut = 512 * 5 + 300; },
       "page 6 is past the file's end"},
      {"page size 768",
       [](HandFile& f, size_t&, const std::string&) { put16(f.pages[0], 16, 768); },
       "{path}: a page size SQLite has not"},
      {"UTF-16", [](HandFile& f, size_t&, const std::string&) { put32(f.pages[0], 56, 2); },
       "{path}: its text is not UTF-8"},
      {"reserved bytes", [](HandFile& f, size_t&, const std::string&) { f.pages[0][20] = 40; },
       "{path}: too little of each page is usable"},
      {"child 0", [](HandFile& f, size_t&, const std::string&) { f.interior(2, {0}, 4); },
       "page 0 is past the file's end"},
      {"child past the end",
       [](HandFile& f, size_t&, const std::string&) { f.interior(2, {99}, 4); },
       "page 99 is past the file's end"},
      {"child 2^31",
       [](HandFile& f, size_t&, const std::string&) { f.interior(2, {3}, 0x80000000u); },
       "page 2147483648 is past the file's end"},
      {"child at its ancestor",
       [](HandFile& f, size_t&, const std::string&) { f.interior(2, {3}, 2); },
       "page 2 is reached twice: the file is damaged"},
      {"overflow cycle", [](HandFile& f, size_t&, const std::string&) { put32(f.pages[4], 0, 5); },
       "page 5 is reached twice: the file is damaged"},
      {"overflow into the tree",
       [](HandFile& f, size_t&, const std::string&) { put32(f.pages[4], 0, 3); },
       "page 3 is reached twice: the file is damaged"},
      {"40 levels",
       [](HandFile& f, size_t&, const std::string&) {
         uint32_t at = 2;
         for (int i = 0; i < 40; ++i) {
           const uint32_t next = f.add_page();
           f.interior(at, {}, next);
           at = next;
         }
         f.leaf(at, {});
       },
       "table `t` is deeper than any real one"},
      {"overlapping cells",
       [](HandFile& f, size_t&, const std::string&) {
         put16(f.pages[2], 10, f.pages[2][8] * 256 + static_cast<uint8_t>(f.pages[2][9]));
       },
       "a leaf's cells overlap or leave its page: the file is damaged"},
      {"cell past the page",
       [](HandFile& f, size_t&, const std::string&) { put16(f.pages[2], 8, 510); },
       "a leaf's cells overlap or leave its page: the file is damaged"},
      {"2^40-byte payload",
       [](HandFile& f, size_t&, const std::string&) {
         f.leaf(4, {varint(uint64_t{1} << 40) + varint(3) + std::string(39 + 4, 'p')});
       },
       "a row of 1099511627776 bytes is larger than any book's"},
      {"index leaf as the root",
       [](HandFile& f, size_t&, const std::string&) { f.pages[1][0] = 10; },
       "table `t`: page 2 is of kind 0xa, not a table's"},
      {"index interior as the root",
       [](HandFile& f, size_t&, const std::string&) { f.pages[1][0] = 2; },
       "table `t`: page 2 is of kind 0x2, not a table's"},
      {"header past its record",
       [](HandFile& f, size_t&, const std::string&) {
         f.leaf(3, {HandFile::cell(1, varint(60) + varint(13))});
       },
       "a record's header past its end"},
      {"value past its record",
       [](HandFile& f, size_t&, const std::string&) {
         f.leaf(3, {HandFile::cell(1, varint(3) + varint(13) + varint(13 + 40) + "ab")});
       },
       "a value past its record"},
      {"log of another page size",
       [](HandFile& f, size_t&, const std::string& path) {
         f.pages[0][18] = f.pages[0][19] = 2;
         write_wal(path, 1024, {{3, std::string(1024, '\0'), 6}}, false);
       },
       "{path}-wal: a write-ahead log of another version or page size"},
      {"log past the file",
       [](HandFile& f, size_t&, const std::string& path) {
         f.pages[0][18] = f.pages[0][19] = 2;
         write_wal(path, 512, {{9, f.pages[2], 9}}, false);
       },
       "{path}: its write-ahead log names page 9, the book has at most 7"},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / fmt::format("d{}.db", n++)).string();
    HandFile f = sound_hand_file();
    size_t cut = 0;
    c.mutate(f, cut, path);
    f.write(path);
    if (cut) fs::resize_file(path, cut);
    auto got = reader_dump(path);
    ASSERT_FALSE(got) << *got;
    std::string want = c.want;
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_EQ(got.error(), want);
  }
}

TEST(SqliteReader, RefusedFilesMadeBySqlite3) {
  test::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  run("sqlite3 " + quoted(p("w.db")) +
      " 'CREATE TABLE w(a PRIMARY KEY, b) WITHOUT ROWID; INSERT INTO w VALUES (1, 2)'");
  run("sqlite3 " + quoted(p("u.db")) +
      " 'PRAGMA encoding=\"UTF-16le\"; CREATE TABLE u(a); INSERT INTO u VALUES (1)'");
  auto w = reader_dump(p("w.db"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "table `w`: page 2 is of kind 0xa, not a table's");
  auto u = reader_dump(p("u.db"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), p("u.db") + ": its text is not UTF-8");
  // A writer killed mid-transaction leaves a hot journal: the file may be half changed.
  run("sqlite3 " + quoted(p("j.db")) + " 'CREATE TABLE j(a); INSERT INTO j VALUES (1)'");
  run("python3 -c 'import os, sqlite3; c = sqlite3.connect(\"" + p("j.db") +
      "\", isolation_level=None); c.execute(\"PRAGMA cache_size=1\"); c.execute(\"BEGIN\");"
      " [c.execute(\"INSERT INTO j VALUES (randomblob(900))\") for _ in range(40)]; os._exit(0)'");
  ASSERT_TRUE(fs::exists(p("j.db") + "-journal"));
  EXPECT_EQ(sqlite_open(p("j.db")).error(),
            p("j.db") + ": it is being written (a journal lies beside it)");
  // A FIFO in place of the file is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo(p("fifo.db").c_str(), 0600), 0);
  auto f = sqlite_open(p("fifo.db"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), p("fifo.db") + ": not a regular file");
}

// Random flips and cuts of sound files: an error or rows, never a crash (the sanitizers
// watch), and never a read outside the page count.
TEST(SqliteFlips, FlipsAndCutsNeverCrash) {
  test::TempDir dir;
  const fs::path made = dir.path() / "made.db";
  run(fmt::format("python3 {} make {} 11 512 wal kill small", quoted(kOracle),
                  quoted(made.string())));
  std::vector<std::pair<std::string, std::string>> seeds;  // file, log
  seeds.emplace_back(slurp(made), slurp(made.string() + "-wal"));
  std::string hand;
  for (const auto& pg : sound_hand_file().pages) hand += pg;
  seeds.emplace_back(hand, "");
  std::mt19937 rng(40);
  const std::string path = (dir.path() / "fuzz.db").string();
  for (int i = 0; i < 300; ++i) {
    auto [file, log] = seeds[i % seeds.size()];
    std::string& target = (!log.empty() && rng() % 4 == 0) ? log : file;
    if (rng() % 5 == 0) {
      target.resize(rng() % (target.size() + 1));
    } else {
      for (int k = 0, flips = 1 + static_cast<int>(rng() % 8); k < flips; ++k) {
        // Most flips land in page headers and cell pointers, where they matter.
        const size_t at = rng() % 2 ? rng() % target.size()
                                    : (rng() % (target.size() / 512 + 1)) * 512 + rng() % 120;
        if (at < target.size()) target[at] = static_cast<char>(target[at] ^ (1u << (rng() % 8)));
      }
    }
    spit(path, file);
    if (log.empty()) {
      fs::remove(path + "-wal");
    } else {
      spit(path + "-wal", log);
    }
    (void)reader_dump(path);
  }
}

TEST(SqliteRecord, VarintsValuesAndLocalParts) {
  const std::string nines(9, '\xff');
  auto v = read_sqlite_varint({reinterpret_cast<const uint8_t*>(nines.data()), 9}, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value, ~uint64_t{0});
  EXPECT_EQ(read_sqlite_varint({}, 0).error(), "a number past its page");
  EXPECT_EQ(local_payload_size(4061, 4096), 4061u);
  EXPECT_EQ(local_payload_size(4062, 4096), 489u);

  struct Case {
    std::string payload;
    const char* want;
  };
  const Case cases[] = {
      {varint(2) + varint(1) + "\xff", "i:-1"},
      {varint(2) + varint(5) + std::string("\xff\xff\xff\xff\xff\xfe", 6), "i:-2"},
      {varint(2) + varint(8), "i:0"},
      {varint(2) + varint(9), "i:1"},
      {varint(2) + varint(10), "n"},
      {varint(2) + varint(11), "n"},
      {varint(2) + varint(13 + 6) +
           "a\xff"
           "b",
       "t:61efbfbd62"},
      {varint(1), "n"},  // a row written before the column was added
  };
  std::vector<SqlValue> slots(1);
  for (const auto& c : cases) {
    ASSERT_TRUE(decode_record(c.payload, {{0}, false, 0}, 9, slots));
    EXPECT_EQ(cell(slots[0]), c.want);
  }
  ASSERT_TRUE(decode_record(varint(2) + varint(0), {{0}, true, 0}, 9, slots));
  EXPECT_EQ(cell(slots[0]), "i:9");
  EXPECT_EQ(decode_record("", {{0}, false, 0}, 9, slots).error(), "a number past its page");

  const std::pair<SqlValue, const char*> texts[] = {
      {2.0, "2"},
      {1e21, "1000000000000000000000"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
      {int64_t{-7}, "-7"},
      {SqlBlob{"x"}, ""},
      {std::monostate{}, ""},
  };
  for (const auto& [value, want] : texts) EXPECT_EQ(sql_value_text(value), want);
}

TEST(SqliteSchema, ColumnsAliasAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
    std::optional<uint64_t> alias;
  };
  const Case cases[] = {
      {"CREATE TABLE t(a, b)", {"a", "b"}, {}},
      {"CREATE TABLE t(\"a b\" TEXT, [c d], `e`)", {"a b", "c d", "e"}, {}},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, x)", {"id", "x"}, 0},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY DESC, x)", {"id", "x"}, {}},
      {"CREATE TABLE t(desc_no INTEGER PRIMARY KEY)", {"desc_no"}, {}},
      {"CREATE TABLE t(id INT PRIMARY KEY)", {"id"}, {}},
      {"CREATE TABLE t(id INTEGER, x, PRIMARY KEY(id))", {"id", "x"}, {}},
      {"CREATE TABLE t(a, -- x, y\n b)", {"a", "y"}, {}},
      {"CREATE TABLE t(a, -- note\n b)", {"a", "b"}, {}},
      {"CREATE TABLE t(p DECIMAL(10,2), q)", {"p", "q"}, {}},
  };
  for (const auto& c : cases) {
    auto info = parse_create_table(c.sql);
    ASSERT_TRUE(info) << c.sql;
    EXPECT_EQ(info->columns, c.columns) << c.sql;
    EXPECT_EQ(info->rowid_alias, c.alias) << c.sql;
  }
  EXPECT_EQ(parse_create_table("CREATE TABLE t").error(), "a table without columns");
  TableInfo t{{}, "chunks", {"Text"}, 2};
  EXPECT_EQ(find_column(t, "TEXT").value(), 0u);
  EXPECT_EQ(find_column(t, "alive").error(), "table `chunks` has no `alive`: not a mirrath book");
}

TEST(SqliteSchema, TablesByNameAndMetaRows) {
  test::TempDir dir;
  const std::string db = (dir.path() / "m.db").string();
  run("sqlite3 " + quoted(db) +
      " \"CREATE TABLE Meta(key, value); CREATE VIEW v AS SELECT 1;"
      " INSERT INTO meta VALUES ('title', '\\\"alpha\\\\/beta\\\"'), ('title', 'second'), ('lang', "
      "'en');\"");
  auto file = sqlite_open(db);
  ASSERT_TRUE(file) << file.error();
  auto meta = read_meta_table(*file);
  ASSERT_TRUE(meta) << meta.error();
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(*meta, (Rows{{"title", "alpha/beta"}, {"title", "second"}, {"lang", "en"}}));
  EXPECT_EQ(sqlite_parse_schema(*file, "v").error(), "no table `v`");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::books
