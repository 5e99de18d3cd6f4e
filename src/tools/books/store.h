// The session's books: the shelf and the books turned on for the project (books.toml), the
// open books shared between tool calls, and their cache files, built from library.sqlite
// when the database changed. Implements the book tools' BookService.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/books/books_toml.h"
#include "tools/book_tools.h"
#include "tools/books/index/book_cache.h"

namespace vx::tools::books {

struct OnlineLibrary;

// A book directory of the shelf.
struct ShelfBook {
  std::string name, path;
};

// A listing row as it is ordered: the shelf's books first, then by kind, then by the
// title lower-cased, then by the place before sorting. Stable and total.
void sort_book_sources(std::vector<BookService::BookSource>& rows);

// Thread-safe: tool calls of one reply open and search books side by side. Held by
// reference count: a warm-up thread keeps its own reference while it runs.
class BooksStore : public BookService, public std::enable_shared_from_this<BooksStore> {
 public:
  // `settings_path` is books.toml; `books_dir` holds the cache files; the project key is
  // `project_root` as text.
  BooksStore(std::string settings_path, std::string books_dir, std::string project_root);

  // The settings as read once (empty when the file is missing or unreadable).
  core::books::BooksSettings load_books_settings();
  // The shelf directory; none when no shelf is set (nothing is made or read unnamed).
  std::optional<std::string> shelf_dir();
  std::optional<std::string> books_shelf_path() override { return shelf_dir(); }

  std::vector<std::string> books_on_for_project() override;

  // The shelf's books in the directory's order; the refusal when no shelf is set or the
  // directory cannot be read. Entries that are no plain book name or hold no regular
  // library.sqlite are skipped.
  std::expected<std::vector<ShelfBook>, std::string> list_shelf();
  // Sets or (with none) removes the shelf in books.toml, under the file's lock; the open
  // books are dropped either way. A path that is no directory is refused before anything.
  std::expected<void, std::string> store_books_shelf(const std::optional<std::string>& path);
  std::expected<std::string, std::string> set_books_shelf(std::string_view text) override;
  // Writes exactly these books as the project's choice and starts a warm-up; the note.
  std::expected<std::string, std::string> books_note_for_model(
      const std::vector<std::string>& names) override;
  std::expected<SourceListing, std::string> list_book_sources(
      const ListingProgress& progress) override;
  // The online libraries: the first listing of the store takes a cache of at most a day;
  // later ones ask the service, and a cache of any age stands in when it cannot be reached.
  std::expected<std::vector<OnlineLibrary>, std::string> online_library_list();
  // Opens the books that are on, then removes cache files of books no longer on the shelf
  // and temporary files older than an hour. Never reports: a failure ends it or skips one.
  void refresh_shelf();
  // Runs refresh_shelf on a detached thread "vexmoor-books" holding its own reference;
  // false when the thread could not start.
  static bool start_books_warm_up(std::shared_ptr<BooksStore> store);
  std::expected<std::shared_ptr<const Book>, std::string> open_book(
      const std::string& name) override;
  std::string book_version_tag(const Book& book) override;
  std::expected<std::string, std::string> read_book_chunk(const Book& book, size_t chunk) override;
  Ranked books_term_search(const Book& book, std::string_view query, size_t limit) override;
  Ranked books_search(const Book& book, std::string_view query, size_t limit) override;
  std::expected<std::string, std::string> library_endpoint() override;
  std::expected<std::string, std::string> call_library_tool(
      const std::string& endpoint, std::string_view tool,
      const std::string& arguments_json) override;
  std::expected<OnlineRead, std::string> read_online_source(
      const std::string& endpoint, std::string_view source_id,
      std::optional<std::string_view> continuation, std::string_view scope) override;

 private:
  struct Loaded;
  static std::shared_ptr<const Loaded> make_loaded(const std::string& name,
                                                   std::shared_ptr<OpenBook> open);
  // Reads, edits and rewrites books.toml under its lock, then caches what was written.
  std::expected<void, std::string> rewrite_settings(
      const std::function<void(core::books::BooksSettings&)>& edit, bool name_lock_file);
  std::expected<std::shared_ptr<OpenBook>, std::string> build_and_open(const std::string& name,
                                                                       const std::string& book_dir,
                                                                       const std::string& db,
                                                                       const std::string& cache);

  const std::string settings_path_, books_dir_, project_root_;
  std::atomic<bool> online_listed_{false};
  std::mutex mu_;
  std::optional<core::books::BooksSettings> settings_;                       // guarded by mu_
  std::vector<std::pair<std::string, std::shared_ptr<const Loaded>>> open_;  // guarded by mu_
};

}  // namespace vx::tools::books
