// A book's cache file: everything a search needs (header texts, documents, chunks, three
// term indexes) in one checksummed index section, then the chunk texts, read one at a time
// when shown. The file is tied to its database by the database's identity; any mismatch or
// damage is a miss, which means "build it again", never an error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/books/index/book_rows.h"
#include "tools/books/index/term_index.h"

namespace vx::tools::books {

inline constexpr uint32_t kBookCacheVersion = 2;

// Database size and time, log size and time, log salts.
using BookIdentity = std::array<uint64_t, 5>;

// One opened cache file; never changed once read, so it may be shared between threads.
struct OpenBook {
  std::string slug, name, description;
  int64_t generation = 0;
  std::vector<BookDocument> documents;
  std::vector<BookChunk> chunks;
  // The file's index section as read; the term indexes are read in place in it, so a book
  // holds its index once. Its bytes stay where they are when the book is moved.
  std::unique_ptr<char[]> image;
  TermIndex stem, word, ident;
  BookIdentity identity{};
  uint64_t text_base = 0;
  platform::UniqueFd file;  // kept open for the chunk texts
};

// The header texts of a book as its load found them.
struct BookHeader {
  std::string slug, name, description;
  int64_t generation = 0;
};

// None when the database cannot be stat'ed.
[[nodiscard]] std::optional<BookIdentity> file_identity(const std::string& db_path);
// "{name}.v2.book" in `cache_dir`, the name kept to [A-Za-z0-9._-] and 120 characters.
[[nodiscard]] std::string book_cache_path(const std::string& cache_dir, std::string_view name);

// The start of the index: the header texts, the documents and the number of chunks whose
// entries follow.
[[nodiscard]] std::string book_index_start(const BookHeader& header, const DocumentRows& docs,
                                           uint32_t chunks);

// The bytes of a cache file before its chunk texts, given in pieces and written a piece of
// about a mebibyte at a time to a file that is empty and at its start; the header (checksum
// and length of what follows it) goes over its room at the start once all is given.
class BookIndexWriter {
 public:
  explicit BookIndexWriter(int fd);
  void put(std::string_view bytes);
  // Writes the rest and the header; gives the first failure's errno, or 0. The file is then
  // at the index's end, where the chunk texts go.
  [[nodiscard]] int finish(const BookIdentity& identity);

 private:
  void flush();

  int fd_;
  std::string buffer_;
  uint32_t hash_;
  uint64_t size_ = 0;  // after the header
  int error_ = 0;
};

struct BookCacheMiss {};
// An open book, a miss (build again), or an error text for a failed read of a file that
// passed the header checks.
[[nodiscard]] std::expected<std::variant<OpenBook, BookCacheMiss>, std::string> read_book_cache(
    const std::string& path, const std::optional<BookIdentity>& expected);

// The chunk's text ("no such chunk" for a number past the list).
[[nodiscard]] std::expected<std::string, std::string> read_book_chunk(const OpenBook& book,
                                                                      size_t chunk);

// Eight lower-case hexadecimal digits naming the book as it was read.
[[nodiscard]] std::string book_build_id(const BookIdentity& identity);
[[nodiscard]] bool is_build_id(std::string_view text);

}  // namespace vx::tools::books
