// The books against sqlite3 on the same files. The reader's full scan of one 100 MB table
// against `sqlite3 FILE 'SELECT * FROM t' >/dev/null` (goal: at least as fast), and 1,000
// queries of two words through each ranker against the sqlite3 CLI's FTS5 over the same
// chunk texts, `MATCH … ORDER BY bm25 LIMIT 100` in one sqlite3 process (goal: at least as
// fast). The files are made once per run by python's sqlite3 in a temporary directory.
// The first index of a 60 MB book of real prose (the files of /usr/share/doc, unpacked,
// cut at blank lines into chunks of about 4 KB) through the store, as the book tools
// open it, against the sqlite3 CLI building FTS5 over the same headings and texts (goal:
// at most twice sqlite3's time, in rounds taken in turn; the peak of resident memory is
// counted beside it, and the peak of a process that only builds the cache file). Then the
// peak of resident memory of opening that book from its cache file and searching it.
// bench/search_figures.md keeps the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/books/sqlite_record.h"
#include "core/books/sqlite_schema.h"
#include "tools/books/index/book_cache.h"
#include "tools/books/index/book_load.h"
#include "tools/books/search/book_search.h"
#include "tools/books/store.h"

namespace {

namespace fs = std::filesystem;
namespace cb = vx::core::books;
namespace bk = vx::tools::books;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vx-books-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("vx-books-bench-" + std::to_string(::getpid())),
                     ec);
    });
    return d;
  }();
  return dir;
}

std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_python(const std::string& script, const std::string& args) {
  const fs::path file = bench_dir() / "make.py";
  std::ofstream(file) << script;
  return std::system(("python3 " + shell_word(file.string()) + " " + args).c_str());
}

// Table t: an integer, a real, a text of 60..240 bytes and a blob of 40 bytes a row.
constexpr const char* kMakeTable = R"PY(
import os, random, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("CREATE TABLE t(a INTEGER, b REAL, c TEXT, d BLOB)")
r = random.Random(1)
c.execute("BEGIN")
size, i = 0, 0
while size < 100 * 1000 * 1000:
    t = "row %d " % i + "x" * r.randint(50, 230)
    c.execute("INSERT INTO t VALUES (?, ?, ?, ?)", (r.randint(-2**40, 2**40), r.random(), t, os.urandom(40)))
    size += len(t) + 60
    i += 1
c.execute("COMMIT")
)PY";

const std::string& table_file() {
  static const std::string path = [] {
    const std::string p = (bench_dir() / "t.sqlite").string();
    if (run_python(kMakeTable, shell_word(p)) != 0) std::abort();
    return p;
  }();
  return path;
}

void BM_ReaderFullScan(benchmark::State& state) {
  const std::string& path = table_file();
  for (auto _ : state) {
    auto file = cb::sqlite_open(path);
    if (!file) return state.SkipWithError(file.error().c_str());
    auto info = cb::sqlite_parse_schema(*file, "t");
    if (!info) return state.SkipWithError(info.error().c_str());
    cb::WantedColumns wanted{{0, 1, 2, 3}, false, 0};
    cb::TableWalk walk(*file);
    uint64_t rows = 0;
    auto r =
        cb::walk_table(walk, "t", info->root_page, 0, [&](cb::TableWalk& w, size_t h, uint32_t n) {
          return cb::visit_leaf_rows(w, h, n, wanted,
                                     [&](int64_t, std::vector<cb::SqlValue>& v) -> cb::WalkResult {
                                       benchmark::DoNotOptimize(v.data());
                                       ++rows;
                                       return cb::WalkAnswer::GoOn;
                                     });
        });
    if (!r) return state.SkipWithError(r.error().c_str());
    state.counters["rows"] = static_cast<double>(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(table_file())));
}
BENCHMARK(BM_ReaderFullScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sqlite3CliFullScan(benchmark::State& state) {
  const std::string line = "sqlite3 " + shell_word(table_file()) + " 'SELECT * FROM t' >/dev/null";
  for (auto _ : state)
    if (std::system(line.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(table_file())));
}
BENCHMARK(BM_Sqlite3CliFullScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The book tables as a book's maker writes them, on the connection `b` to the first argument.
constexpr const char* kBookTables = R"PY(
b = sqlite3.connect(sys.argv[1], isolation_level=None)
b.executescript("""
CREATE TABLE meta(key, value);
CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata, deleted);
CREATE TABLE chunks(source_id, document_rowid, build_id, section_id, ordinal, kind, flags,
  heading_text, heading_path, text, char_start, char_end, idents, content_hash, alive);
""")
)PY";

// A book of 20,000 chunks of 60 words drawn from the system's word list (a skewed draw, so
// that words are common and rare as in prose), its FTS5 twin with the same texts, and
// 1,000 queries of two words.
const std::string kMakeBook = R"PY(
import random, sqlite3, sys
words = [w.strip().lower() for w in open("/usr/share/dict/words") if w.strip().isalpha() and w.strip().isascii()]
r = random.Random(2)
r.shuffle(words)
words = words[:8000]
def word():
    return words[min(int(r.paretovariate(0.9)) - 1, len(words) - 1)]
)PY" + std::string(kBookTables) + R"PY(
b.execute("INSERT INTO meta VALUES ('slug', 'bench')")
b.execute("INSERT INTO documents VALUES (1, 'd1', 'Bench', '{}', 0)")
f = sqlite3.connect(sys.argv[2], isolation_level=None)
f.execute("CREATE VIRTUAL TABLE f USING fts5(text, tokenize='porter unicode61')")
b.execute("BEGIN"); f.execute("BEGIN")
for i in range(20000):
    t = " ".join(word() for _ in range(60)) + "."
    b.execute("INSERT INTO chunks VALUES (?, 1, 'b', 's', ?, 'prose', '[]', '', '[]', ?, 0, ?, '', 0, 1)",
              ("c%d" % i, i, t, len(t)))
    f.execute("INSERT INTO f(rowid, text) VALUES (?, ?)", (i + 1, t))
b.execute("COMMIT"); f.execute("COMMIT")
with open(sys.argv[3], "w") as q:
    for _ in range(1000):
        q.write("%s %s\n" % (word(), word()))
)PY";

struct Shelf {
  std::string book, fts, queries_file;
  std::vector<std::string> queries;
  bk::OpenBook open;
};

const Shelf& shelf() {
  static const Shelf s = [] {
    Shelf s;
    s.book = (bench_dir() / "library.sqlite").string();
    s.fts = (bench_dir() / "fts.sqlite").string();
    s.queries_file = (bench_dir() / "queries.txt").string();
    if (run_python(kMakeBook, shell_word(s.book) + " " + shell_word(s.fts) + " " +
                                  shell_word(s.queries_file)) != 0)
      std::abort();
    std::ifstream in(s.queries_file);
    for (std::string line; std::getline(in, line);) s.queries.push_back(line);
    const auto identity = bk::file_identity(s.book);
    const std::string cache = (bench_dir() / "bench.v2.book").string();
    {
      const int fd = ::open(cache.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 ||
          !bk::build_book_cache(s.book, *identity, "bench", fd, bench_dir().string(), cache))
        std::abort();
      ::close(fd);
    }
    auto read = bk::read_book_cache(cache, *identity);
    if (!read || !std::holds_alternative<bk::OpenBook>(*read)) std::abort();
    s.open = std::move(std::get<bk::OpenBook>(*read));
    // The sqlite3 script: 1,000 ranked queries in one process.
    std::ofstream sql(bench_dir() / "queries.sql");
    for (const auto& q : s.queries)
      sql << "SELECT rowid FROM f WHERE f MATCH '" << q << "' ORDER BY bm25(f) LIMIT 100;\n";
    return s;
  }();
  return s;
}

template <auto Ranker>
void BM_Ranker1000(benchmark::State& state) {
  const Shelf& s = shelf();
  for (auto _ : state) {
    size_t hits = 0;
    for (const auto& q : s.queries) hits += Ranker(s.open, q, 100).size();
    state.counters["hits"] = static_cast<double>(hits);
  }
}
BENCHMARK(BM_Ranker1000<bk::books_search_stemmed>)
    ->Name("BM_StemmedRanker1000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Ranker1000<bk::books_search>)
    ->Name("BM_WordRanker1000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Sqlite3Fts5Bm25_1000(benchmark::State& state) {
  const Shelf& s = shelf();
  const std::string line = "sqlite3 " + shell_word(s.fts) + " < " +
                           shell_word((bench_dir() / "queries.sql").string()) + " >/dev/null";
  for (auto _ : state)
    if (std::system(line.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
}
BENCHMARK(BM_Sqlite3Fts5Bm25_1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A book of `mb` megabytes of prose in chunks, and the sqlite3 script that builds FTS5 over
// the same rows.
const std::string kMakeProse = R"PY(
import gzip, os, sqlite3, sys
target = int(sys.argv[2]) * 1000 * 1000
texts = []
for top, dirs, files in os.walk("/usr/share/doc"):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(top, name)
        if os.path.islink(path):
            continue
        try:
            raw = gzip.open(path).read() if name.endswith(".gz") else open(path, "rb").read()
            text = raw.decode("utf-8")
        except Exception:
            continue
        if "\0" not in text and text.strip():
            texts.append(text)
)PY" + std::string(kBookTables) + R"PY(
b.execute("INSERT INTO meta VALUES ('slug', 'prose')")
b.execute("BEGIN")
size, n, doc = 0, 0, 0
while size < target:
    for text in texts:
        if size >= target:
            break
        doc += 1
        b.execute("INSERT INTO documents VALUES (?, ?, ?, '{}', 0)", (doc, "d%d" % doc, "Doc %d" % doc))
        chunk = ""
        parts = text.split("\n\n")
        for i, part in enumerate(parts):
            if len(chunk) + len(part) < 4000 and i + 1 < len(parts):
                chunk += part + "\n\n"
                continue
            chunk += part
            first = chunk.strip().split("\n")[0][:80]
            b.execute("INSERT INTO chunks VALUES (?, ?, 'b', 's', ?, 'prose', '[]', ?, '[]', ?, 0, ?, '', 0, 1)",
                      ("c%d" % n, doc, n, first, chunk, len(chunk)))
            size += len(chunk.encode())
            n += 1
            chunk = ""
b.execute("COMMIT")
)PY";

double peak_rss_mb() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The peak of resident memory of a child process that only builds the book's cache file:
// the build's own peak, without the open book the store reads back afterwards (taken while
// the parent is small, whose resident pages the child starts with).
double build_peak_mb(const std::string& db, const std::string& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    const auto identity = bk::file_identity(db);
    const std::string out = dir + "/build-only.book";
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = identity && fd >= 0 &&
                    bk::build_book_cache(db, *identity, dir, fd, dir, out).has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage u {};
  if (child < 0 || ::wait4(child, &status, 0, &u) != child || status != 0) return -1;
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A book of `mb` megabytes of prose on a shelf of its own, made once a run.
struct ProseBook {
  fs::path dir, shelf;
  std::string db;
  bool made = false;
};

ProseBook prose_book(int64_t mb) {
  ProseBook b;
  b.dir = bench_dir() / ("prose" + std::to_string(mb));
  b.shelf = b.dir / "shelf";
  fs::create_directories(b.shelf / "prose");
  b.db = (b.shelf / "prose" / "library.sqlite").string();
  b.made = fs::exists(b.db) ||
           run_python(kMakeProse, shell_word(b.db) + " " + std::to_string(mb)) == 0;
  return b;
}

// Arg: the book's size in megabytes. Rounds of ours (the store's open_book on a book with no
// cache file) and sqlite3's FTS5 build taken in turn; the medians and their ratio. Run alone
// (--benchmark_filter=FirstIndex) for the process's peak of memory to be the open's.
void BM_FirstIndexVersusFts5(benchmark::State& state) {
  const ProseBook book = prose_book(state.range(0));
  if (!book.made) return state.SkipWithError("the book could not be made");
  const fs::path& dir = book.dir;
  const fs::path& shelf = book.shelf;
  const std::string& db = book.db;
  const double rss_before = peak_rss_mb();
  // Before the rounds: a child starts with its parent's resident pages.
  const double build_peak = build_peak_mb(db, dir.string());
  const std::string fts = (dir / "fts.sqlite").string();
  const std::string line = "sqlite3 " + shell_word(fts) + " \"ATTACH '" + db +
                           "' AS b; CREATE VIRTUAL TABLE f USING fts5(heading, text, "
                           "tokenize='porter unicode61'); INSERT INTO f(rowid, heading, text) "
                           "SELECT rowid, heading_text, text FROM b.chunks;\"";
  std::vector<double> ours, sqlite;
  for (auto _ : state) {
    fs::remove_all(dir / "cache");
    auto store = std::make_shared<bk::BooksStore>((dir / "books.toml").string(),
                                                  (dir / "cache").string(), dir.string());
    if (auto set = store->store_books_shelf(shelf.string()); !set)
      return state.SkipWithError(set.error().c_str());
    auto start = std::chrono::steady_clock::now();
    auto book = store->open_book("prose");
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!book) return state.SkipWithError(book.error().c_str());
    fs::remove(fts);
    start = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) return state.SkipWithError("sqlite3 failed");
    sqlite.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  uint64_t text = 0;
  for (const auto& e : fs::recursive_directory_iterator(shelf)) text += e.is_regular_file() ? e.file_size() : 0;
  state.counters["db_mb"] = static_cast<double>(text) / 1e6;
  state.counters["ours_s"] = median_of(ours);
  state.counters["fts5_s"] = median_of(sqlite);
  state.counters["ratio_to_fts5"] = median_of(ours) / median_of(sqlite);
  state.counters["rss_before_mb"] = rss_before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["build_peak_mb"] = build_peak;
}
BENCHMARK(BM_FirstIndexVersusFts5)->Arg(60)->Arg(4)->Iterations(5)->Unit(benchmark::kSecond);

// Arg: the book's size in megabytes. Opening a book whose cache file is made (as the book
// tools do after its first index) and searching it through both rankers, each round in a
// child process started while this one is small: the child's peak of resident memory is the
// open book's and its searches', and the time is theirs.
void BM_OpenCachedAndSearch(benchmark::State& state) {
  const ProseBook book = prose_book(state.range(0));
  if (!book.made) return state.SkipWithError("the book could not be made");
  const fs::path& dir = book.dir;
  const fs::path& shelf = book.shelf;
  const auto store_at = [&] {
    auto store = std::make_shared<bk::BooksStore>((dir / "books.toml").string(),
                                                  (dir / "cache").string(), dir.string());
    (void)store->store_books_shelf(shelf.string());
    return store;
  };
  // The cache file is made in a child, so that this process stays small for the rounds.
  const auto in_child = [](const auto& work) -> std::pair<double, double> {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {-1, -1};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = work();
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (void)!::write(pipe_fds[1], &secs, sizeof secs);
      ::_exit(ok ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    double secs = -1;
    if (::read(pipe_fds[0], &secs, sizeof secs) != sizeof secs) secs = -1;
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage u {};
    if (child < 0 || ::wait4(child, &status, 0, &u) != child || status != 0) return {-1, -1};
    return {secs, static_cast<double>(u.ru_maxrss) / 1024.0};
  };
  if (in_child([&] { return store_at()->open_book("prose").has_value(); }).first < 0)
    return state.SkipWithError("the book's cache file could not be made");
  const std::vector<std::string> queries = {"configuration file", "license copyright",
                                            "memory allocation", "network interface",
                                            "the quick brown fox"};
  std::vector<double> secs, peaks;
  for (auto _ : state) {
    const auto [took, peak] = in_child([&] {
      auto store = store_at();
      auto book = store->open_book("prose");
      if (!book) return false;
      size_t hits = 0;
      for (const auto& q : queries)
        hits += store->books_term_search(**book, q, 20).size() +
                store->books_search(**book, q, 20).size();
      return hits > 0;
    });
    if (took < 0) return state.SkipWithError("the cached book did not open and answer");
    secs.push_back(took);
    peaks.push_back(peak);
  }
  state.counters["cache_mb"] =
      static_cast<double>(fs::file_size(bk::book_cache_path((dir / "cache").string(), "prose"))) /
      1e6;
  state.counters["open_search_s"] = median_of(secs);
  state.counters["open_search_peak_mb"] = median_of(peaks);
}
BENCHMARK(BM_OpenCachedAndSearch)->Arg(60)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
