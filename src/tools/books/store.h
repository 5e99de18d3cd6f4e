// The session's books: the shelf and the books turned on for the project (books.toml), the
// open books shared between tool calls, and their cache files, built from library.sqlite
// when the database changed. Implements the book tools' BookService.
#pragma once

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

// Thread-safe: tool calls of one reply open and search books side by side.
class BooksStore : public BookService {
 public:
  // `settings_path` is books.toml; `books_dir` holds the cache files; the project key is
  // `project_root` as text.
  BooksStore(std::string settings_path, std::string books_dir, std::string project_root);

  // The settings as read once (empty when the file is missing or unreadable).
  core::books::BooksSettings load_books_settings();
  // The shelf directory; none when no shelf is set (nothing is made or read unnamed).
  std::optional<std::string> shelf_dir();

  std::vector<std::string> books_on_for_project() override;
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
  std::expected<std::shared_ptr<OpenBook>, std::string> build_and_open(const std::string& name,
                                                                       const std::string& book_dir,
                                                                       const std::string& db,
                                                                       const std::string& cache);

  const std::string settings_path_, books_dir_, project_root_;
  std::mutex mu_;
  std::optional<core::books::BooksSettings> settings_;                       // guarded by mu_
  std::vector<std::pair<std::string, std::shared_ptr<const Loaded>>> open_;  // guarded by mu_
};

}  // namespace vx::tools::books
