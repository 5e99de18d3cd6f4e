// Opening books from the shelf through their cache files, and the books the project has on.
#include "tools/books/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf8.h"
#include "tools/books/index/book_load.h"
#include "tools/books/search/book_search.h"

namespace vx::tools::books {
namespace fs = std::filesystem;

// The tools' view of a book, with the open cache file it came from.
struct BooksStore::Loaded : BookService::Book {
  std::shared_ptr<OpenBook> open;
};

namespace {

std::atomic<uint32_t> temp_counter{0};

// Writes the bytes through a temporary name beside `path`, flushed, then renamed over it.
std::expected<void, std::string> write_cache_file(const std::string& path,
                                                  const std::string& bytes) {
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir.string(), ec.message()));
  std::string temp = path.substr(0, path.size() - 4) +
                     fmt::format("tmp{}{:04}", ::getpid(), temp_counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int err = fd < 0 ? errno : 0;
  for (size_t done = 0; fd >= 0 && !err && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<size_t>(n);
  }
  if (fd >= 0 && !err && ::fsync(fd) != 0) err = errno;
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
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
    std::ifstream in(settings_path_, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    const std::string s = text.str();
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
  std::string bytes;
  for (int attempt = 0;; ++attempt) {
    const auto before = file_identity(db);
    if (!before) return std::unexpected(fmt::format("{}: no book", book_dir));
    auto read = read_book_tables(db, *before, book_dir);
    if (!read) return std::unexpected(read.error());
    // A database that changed while it was read is being written: never cached so.
    if (file_identity(db) == before) {
      bytes = std::move(*read);
      break;
    }
    if (attempt == 1)
      return std::unexpected(
          fmt::format("{}: the book is being written; try again when mirrath is done", book_dir));
  }
  if (auto w = write_cache_file(cache, bytes); !w) return std::unexpected(w.error());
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

// The online libraries are not reached yet: without an `online` address nothing is asked.
std::expected<std::string, std::string> BooksStore::library_endpoint() {
  const auto online = load_books_settings().online;
  if (!online) return std::unexpected(std::string("no online library is set in books.toml"));
  return std::unexpected(
      fmt::format("{}: online libraries are not reachable from this build", *online));
}

std::expected<std::string, std::string> BooksStore::call_library_tool(const std::string& endpoint,
                                                                      std::string_view,
                                                                      const std::string&) {
  return std::unexpected(
      fmt::format("{}: online libraries are not reachable from this build", endpoint));
}

std::expected<BookService::OnlineRead, std::string> BooksStore::read_online_source(
    const std::string& endpoint, std::string_view, std::optional<std::string_view>,
    std::string_view) {
  return std::unexpected(
      fmt::format("{}: online libraries are not reachable from this build", endpoint));
}

}  // namespace vx::tools::books
