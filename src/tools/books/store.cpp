// Opening books from the shelf through their cache files, and the books the project has on.
#include "tools/books/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "core/books/sqlite_file.h"
#include "core/books/sqlite_schema.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/thread.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/books/index/book_load.h"
#include "tools/books/online.h"
#include "tools/books/search/book_search.h"

namespace vx::tools::books {
namespace fs = std::filesystem;

// The tools' view of a book, with the open cache file it came from.
struct BooksStore::Loaded : BookService::Book {
  std::shared_ptr<OpenBook> open;
};

namespace {

std::atomic<uint32_t> temp_counter{0};

// The service's name in the group labels of its libraries.
constexpr std::string_view kSiteName = "mirrath";

// Fills the file through a temporary name beside `path`, flushed, then renamed over it; the
// temporary file goes away when anything fails.
std::expected<void, std::string> write_cache_file(
    const std::string& path, const std::function<std::expected<void, std::string>(int)>& fill) {
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir.string(), ec.message()));
  std::string temp = path.substr(0, path.size() - 4) +
                     fmt::format("tmp{}{:04}", ::getpid(), temp_counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  auto filled = fill(fd);
  int err = 0;
  if (filled && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && filled && !err) err = errno;
  if (filled && !err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (!filled || err) {
    ::unlink(temp.c_str());
    if (!filled) return std::unexpected(filled.error());
    return std::unexpected(fmt::format("{}: {}", path, std::strerror(err)));
  }
  return {};
}

}  // namespace

BooksStore::BooksStore(std::string settings_path, std::string books_dir, std::string project_root)
    : settings_path_(std::move(settings_path)),
      books_dir_(std::move(books_dir)),
      project_root_(std::move(project_root)) {}

core::books::BooksSettings BooksStore::load_books_settings() {
  std::lock_guard lock(mu_);
  if (!settings_) {
    const std::string s = platform::read_file_text(settings_path_, core::books::kBooksTomlBytes)
                              .value_or(std::string());
    settings_ = platform::utf8_is_valid(s) ? core::books::parse_books_toml(s)
                                           : core::books::BooksSettings{};
  }
  return *settings_;
}

std::optional<std::string> BooksStore::shelf_dir() {
  return load_books_settings().shelf;
}

std::vector<std::string> BooksStore::books_on_for_project() {
  for (const auto& p : load_books_settings().projects)
    if (p.path == project_root_ && p.server == "mirrath") return p.books;
  return {};
}

std::expected<std::shared_ptr<const BookService::Book>, std::string> BooksStore::open_book(
    const std::string& name) {
  // The name is joined to the shelf: only a plain book name may be.
  if (!core::books::is_book_name(name))
    return std::unexpected(fmt::format("`{}` is not a book's name", name));
  const auto shelf = shelf_dir();
  if (!shelf) return std::unexpected(std::string("no shelf is set"));
  const std::string book_dir = (fs::path(*shelf) / name).string();
  const std::string db = (fs::path(book_dir) / "library.sqlite").string();
  const auto identity = file_identity(db);
  if (!identity) return std::unexpected(fmt::format("`{}` is not on the shelf", name));
  {
    std::lock_guard lock(mu_);
    for (const auto& [n, book] : open_)
      if (n == name && book->open->identity == *identity) return book;
  }
  const std::string cache = book_cache_path(books_dir_, name);
  std::shared_ptr<OpenBook> open;
  auto cached = read_book_cache(cache, identity);
  if (!cached) return std::unexpected(cached.error());
  if (auto* book = std::get_if<OpenBook>(&*cached)) {
    open = std::make_shared<OpenBook>(std::move(*book));
  } else {
    auto built = build_and_open(name, book_dir, db, cache);
    if (!built) return std::unexpected(built.error());
    open = std::move(*built);
  }
  auto loaded = make_loaded(name, std::move(open));
  std::lock_guard lock(mu_);
  std::erase_if(open_, [&](const auto& entry) { return entry.first == name; });
  open_.emplace_back(name, loaded);
  return loaded;
}

std::expected<std::shared_ptr<OpenBook>, std::string> BooksStore::build_and_open(
    const std::string& name, const std::string& book_dir, const std::string& db,
    const std::string& cache) {
  const std::string dir = fs::path(cache).parent_path().string();
  auto fill = [&](int fd) -> std::expected<void, std::string> {
    for (int attempt = 0;; ++attempt) {
      const auto before = file_identity(db);
      if (!before) return std::unexpected(fmt::format("{}: no book", book_dir));
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return std::unexpected(fmt::format("{}: {}", cache, std::strerror(errno)));
      VX_TRY_VOID(build_book_cache(db, *before, book_dir, fd, dir, cache));
      // A database that changed while it was read is being written: never cached so.
      if (file_identity(db) == before) return {};
      if (attempt == 1)
        return std::unexpected(
            fmt::format("{}: the book is being written; try again when mirrath is done", book_dir));
    }
  };
  if (auto w = write_cache_file(cache, fill); !w) return std::unexpected(w.error());
  auto opened = read_book_cache(cache, std::nullopt);
  if (!opened) return std::unexpected(opened.error());
  auto* book = std::get_if<OpenBook>(&*opened);
  if (!book) return std::unexpected(fmt::format("`{}`: its index did not open", name));
  return std::make_shared<OpenBook>(std::move(*book));
}

std::shared_ptr<const BooksStore::Loaded> BooksStore::make_loaded(const std::string& name,
                                                                  std::shared_ptr<OpenBook> open) {
  auto book = std::make_shared<Loaded>();
  book->name = name;
  book->title = open->name.empty() ? open->slug : open->name;
  for (const auto& d : open->documents)
    book->documents.push_back({d.document_id, d.title, d.source_url});
  book->chunks.reserve(open->chunks.size());
  for (const auto& c : open->chunks) {
    Chunk t;
    t.source_id = c.source_id;
    t.document_key =
        c.document < open->documents.size() ? open->documents[c.document].document_id : "";
    // A section is one build's: the same section id of another build is another section.
    t.section_key = c.section_id.empty() ? "" : c.build_id + "\x1f" + c.section_id;
    t.heading_path = c.heading_path;
    t.ordinal = c.ordinal;
    t.char_start = c.char_start;
    t.char_end = c.char_end;
    t.content_hash = c.content_hash;
    t.document_row = c.document;
    t.whole_section = !c.section_id.empty();
    book->chunks.push_back(std::move(t));
  }
  book->open = std::move(open);
  return book;
}

namespace {

BookService::Ranked ranked(const std::vector<BookHit>& hits) {
  BookService::Ranked out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.emplace_back(h.chunk, h.score);
  return out;
}

}  // namespace

std::string BooksStore::book_version_tag(const Book& book) {
  return book_build_id(static_cast<const Loaded&>(book).open->identity);
}

std::expected<std::string, std::string> BooksStore::read_book_chunk(const Book& book,
                                                                    size_t chunk) {
  return books::read_book_chunk(*static_cast<const Loaded&>(book).open, chunk);
}

BookService::Ranked BooksStore::books_term_search(const Book& book, std::string_view query,
                                                  size_t limit) {
  return ranked(books_search_stemmed(*static_cast<const Loaded&>(book).open, query, limit));
}

BookService::Ranked BooksStore::books_search(const Book& book, std::string_view query,
                                             size_t limit) {
  return ranked(books::books_search(*static_cast<const Loaded&>(book).open, query, limit));
}

std::expected<std::string, std::string> BooksStore::library_endpoint() {
  return check_library_endpoint(load_books_settings().online);
}

std::expected<std::string, std::string> BooksStore::call_library_tool(
    const std::string& endpoint, std::string_view tool, const std::string& arguments_json) {
  return post_library_tool(endpoint, tool, arguments_json);
}

std::expected<BookService::OnlineRead, std::string> BooksStore::read_online_source(
    const std::string& endpoint, std::string_view source_id,
    std::optional<std::string_view> continuation, std::string_view scope) {
  return read_library_source(endpoint, source_id, continuation, scope);
}

// ---- The shelf, the choice of books and the warm-up ----

namespace {

std::string errno_text(const platform::FileError& e) {
  return e.sys_errno ? std::strerror(e.sys_errno) : e.message;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A temporary cache name: its last ".tmp" followed by digits and nothing else.
bool is_temp_cache_name(std::string_view name) {
  const size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at + 4 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 4), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The `name` row of the database's meta table, when it is a non-empty text.
std::optional<std::string> meta_title(const std::string& db) {
  auto file = core::books::sqlite_open(db);
  if (!file) return std::nullopt;
  auto meta = core::books::read_meta_table(*file);
  if (!meta) return std::nullopt;
  for (const auto& [key, value] : *meta)
    if (key == "name") return value.empty() ? std::nullopt : std::optional<std::string>(value);
  return std::nullopt;
}

}  // namespace

void sort_book_sources(std::vector<BookService::BookSource>& rows) {
  struct Key {
    bool not_shelf;
    const std::string* kind;
    std::string title;
    size_t place;
    bool operator<(const Key& o) const {
      if (not_shelf != o.not_shelf) return not_shelf < o.not_shelf;
      if (int c = kind->compare(*o.kind)) return c < 0;
      if (int c = title.compare(o.title)) return c < 0;
      return place < o.place;
    }
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    keys.push_back(
        {rows[i].kind != "shelf", &rows[i].kind, platform::full_lower(rows[i].title), i});
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The place breaks every tie, so any sort gives the one order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<BookService::BookSource> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::expected<std::vector<ShelfBook>, std::string> BooksStore::list_shelf() {
  const auto shelf = shelf_dir();
  if (!shelf) return std::unexpected(std::string("no shelf is set"));
  std::error_code ec;
  fs::directory_iterator it(*shelf, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", *shelf, ec.message()));
  std::vector<ShelfBook> books;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!core::books::is_book_name(name)) continue;
    const std::string dir = (fs::path(*shelf) / name).string();
    struct stat st {};
    if (::stat((fs::path(dir) / "library.sqlite").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    books.push_back({name, dir});
  }
  return books;
}

std::expected<void, std::string> BooksStore::rewrite_settings(
    const std::function<void(core::books::BooksSettings&)>& edit, bool name_lock_file) {
  fs::path dir = fs::path(settings_path_).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir.string(), ec.message()));
  // One writer at a time across sessions: each reads, edits and writes under the lock, so
  // changes of other projects made meanwhile are kept.
  auto lock = platform::open_lock_file(dir, "books.toml", std::chrono::seconds(10));
  if (!lock) {
    if (!name_lock_file) return std::unexpected(lock.error().message);
    return std::unexpected(fmt::format("{}: {}", settings_path_, lock.error().message));
  }
  core::books::BooksSettings settings;
  if (auto text = platform::read_file_text(settings_path_, core::books::kBooksTomlBytes)) {
    settings = core::books::parse_books_toml(*text);
  } else if (text.error().sys_errno != ENOENT) {
    return std::unexpected(fmt::format("{}: {}", settings_path_, errno_text(text.error())));
  }
  edit(settings);
  auto rendered = core::books::write_books_toml(settings);
  if (!rendered) return std::unexpected(rendered.error());
  if (auto w = platform::write_atomically(settings_path_, *rendered, false); !w)
    return std::unexpected(fmt::format("{}: {}", settings_path_, errno_text(w.error())));
  std::lock_guard guard(mu_);
  settings_ = std::move(settings);
  return {};
}

std::expected<void, std::string> BooksStore::store_books_shelf(
    const std::optional<std::string>& path) {
  if (path && !is_directory(*path))
    return std::unexpected(fmt::format("{}: no such directory", *path));
  {
    std::lock_guard lock(mu_);
    open_.clear();  // books are opened again from the new shelf
  }
  return rewrite_settings([&](core::books::BooksSettings& s) { s.shelf = path; }, true);
}

std::expected<std::string, std::string> BooksStore::set_books_shelf(std::string_view text) {
  text = platform::trim_unicode_space(text);
  const bool off = text.empty() || text == "off";
  const auto path = off ? std::nullopt : std::optional<std::string>(text);
  if (auto stored = store_books_shelf(path); !stored) return std::unexpected(stored.error());
  if (off) return std::string("books: no shelf \u2014 the books are off");
  return fmt::format(
      "books: the shelf is {} \u2014 /books turns books on; a session started without a shelf "
      "gets the tools from the next one",
      text);
}

std::expected<std::string, std::string> BooksStore::books_note_for_model(
    const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (!core::books::is_book_name(n))
      return std::unexpected(fmt::format("`{}` is not a book's name", n));
  const std::string root = project_root_;
  auto written = rewrite_settings(
      [&](core::books::BooksSettings& s) {
        std::erase_if(s.projects, [&](const core::books::ProjectBooks& p) {
          return p.path == root && p.server == "mirrath";
        });
        if (!names.empty()) s.projects.push_back({root, "mirrath", names});
      },
      false);
  if (!written) return std::unexpected(written.error());
  // A store that nobody shares (a test's) has no reference to give the thread.
  if (auto self = weak_from_this().lock()) (void)start_books_warm_up(std::move(self));
  std::string note;
  if (names.empty()) {
    note = "The person turned off every book: book_search has nothing to search.";
  } else {
    note = "The person turned on these books (the others are off): ";
    for (size_t i = 0; i < names.size(); ++i) note += (i ? ", " : "") + names[i];
    note += ". book_search searches them.";
  }
  return "<note from=\"vexmoor\" about=\"books\">" + note + "</note>";
}

std::expected<BookService::SourceListing, std::string> BooksStore::list_book_sources(
    const ListingProgress& progress) {
  SourceListing listing;
  listing.on = books_on_for_project();
  auto shelf = list_shelf();
  if (shelf) {
    for (const auto& book : *shelf) {
      const std::string db = (fs::path(book.path) / "library.sqlite").string();
      std::optional<std::string> title;
      // The index's title when the index is current; nothing is built for a listing.
      if (const auto identity = file_identity(db)) {
        auto cached = read_book_cache(book_cache_path(books_dir_, book.name), identity);
        if (cached)
          if (const auto* open = std::get_if<OpenBook>(&*cached))
            if (!open->name.empty()) title = open->name;
      }
      if (!title) title = meta_title(db);
      listing.sources.push_back({book.name, title.value_or(book.name), "shelf", false});
    }
    sort_book_sources(listing.sources);
    if (!listing.sources.empty()) progress(listing.sources, listing.on);
  }
  auto online = online_library_list();
  if (!shelf && !online)
    return std::unexpected(
        fmt::format("{}; {}: press s and give mirrath's shelf (a directory of books)",
                    shelf.error(), online.error()));
  if (online) {
    for (const auto& lib : *online) {
      const std::string name = "web-" + lib.library_id;
      if (!core::books::is_book_name(name)) continue;
      const std::string_view group = platform::trim_unicode_space(lib.group);
      listing.sources.push_back(
          {name, lib.name,
           group.empty() ? std::string(kSiteName) : fmt::format("{} \u00b7 {}", group, kSiteName),
           false});
    }
    sort_book_sources(listing.sources);
  } else {
    // The shelf alone is listed: the person is told where the online half went.
    listing.online_note =
        online.error() == kNoOnlineLibrary
            ? fmt::format("online libraries: none, {} — add online = \"https://HOST/mcp\" to it",
                          kNoOnlineLibrary)
            : fmt::format("online libraries: {}", online.error());
  }
  return listing;
}

std::expected<std::vector<OnlineLibrary>, std::string> BooksStore::online_library_list() {
  const std::string cache = (fs::path(books_dir_) / "web-libraries.tsv").string();
  if (!online_listed_.exchange(true))
    if (auto fresh = read_library_cache(cache, 86400)) return std::move(*fresh);
  const auto endpoint = library_endpoint();
  if (!endpoint) return std::unexpected(endpoint.error());
  auto answer = post_library_tool(*endpoint, "list_libraries", "{}");
  auto list =
      answer
          ? parse_library_list(*answer)
          : std::expected<std::vector<OnlineLibrary>, std::string>(std::unexpected(answer.error()));
  if (!list) {
    // An unreachable service: any cached list stands in for it.
    if (auto old = read_library_cache(cache, std::numeric_limits<int64_t>::max() / 2))
      return std::move(*old);
    return std::unexpected(list.error());
  }
  std::error_code ec;
  fs::create_directories(books_dir_, ec);
  if (!ec) (void)platform::write_atomically(cache, write_library_cache(*list), false);
  return list;
}

void BooksStore::refresh_shelf() {
  for (const auto& name : books_on_for_project())
    if (!name.starts_with("web-")) (void)open_book(name);
  const auto shelf = list_shelf();
  if (!shelf) return;
  std::vector<std::string> current;
  for (const auto& book : *shelf) current.push_back(book_cache_path(books_dir_, book.name));
  std::error_code ec;
  fs::directory_iterator it(books_dir_, ec);
  if (ec) return;
  const auto cut_off = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    if (is_temp_cache_name(name)) {
      // A temporary file of a build that died; a young one may still be written.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      const auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) +
              std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (mtime < cut_off) ::unlink(path.c_str());
    } else if (name.ends_with(".book") &&
               std::none_of(current.begin(), current.end(),
                            [&](const std::string& c) { return platform::paths_equal(c, path); })) {
      ::unlink(path.c_str());
    }
  }
}

bool BooksStore::start_books_warm_up(std::shared_ptr<BooksStore> store) {
  auto started = platform::Thread::start("vexmoor-books", 0,
                                         [store = std::move(store)] { store->refresh_shelf(); });
  if (!started) return false;
  started->detach();
  return true;
}

}  // namespace vx::tools::books
