// The book tools: book_search finds ranked passages with ids in the books the
// person turned on for the project (local books and online libraries), and
// book_read reads further into a passage by its id, in pieces that name the
// call which reads on. The books themselves (their files, indexes, rankers
// and the online library's transport) are reached through BookService.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/toolset/types.h"

namespace vx::tools {

// The session's books as the tools use them. Thread-safe; an open book is
// read-only and shared.
class BookService {
 public:
  struct Chunk {
    std::string source_id;
    std::string document_key;
    std::string section_key;
    std::string heading_path;
    int64_t ordinal = 0;
    int64_t char_start = -1;  // negative: not recorded
    int64_t char_end = -1;
    uint64_t content_hash = 0;  // 0: none
    size_t document_row = 0;
    bool whole_section = false;
  };
  struct Document {
    std::string id, title, metadata;
  };
  struct Book {
    std::string name, title;
    std::vector<Chunk> chunks;
    std::vector<Document> documents;
  };
  using Ranked = std::vector<std::pair<size_t, double>>;  // chunk number, score; best first
  struct OnlineRead {
    std::string title, text;
    std::optional<std::string> next;
  };

  // One thing that can be turned on: a book of the shelf (kind "shelf") or an online
  // library (name "web-" and its id, kind its group label). `on` is always false in a
  // listing; the names that are on travel beside the sources.
  struct BookSource {
    std::string name, title, kind;
    bool on = false;
    bool operator==(const BookSource&) const = default;
  };
  struct SourceListing {
    std::vector<BookSource> sources;
    std::vector<std::string> on;  // the project's books that are on
    // Why the online libraries are missing from a listing of the shelf alone; empty when
    // they were listed.
    std::string online_note = {};
  };
  // Called at most once, with the shelf's half, before the network is used; the receiver
  // owns the two lists.
  using ListingProgress =
      std::function<void(std::vector<BookSource> sources, std::vector<std::string> on)>;

  virtual ~BookService() = default;
  // A service without a shelf to list says so instead of listing nothing.
  virtual std::expected<SourceListing, std::string> list_book_sources(
      const ListingProgress& progress) {
    (void)progress;
    return std::unexpected(std::string("this books service cannot list its sources"));
  }
  // Turns exactly these books on for the project; the note that tells the model.
  virtual std::expected<std::string, std::string> books_note_for_model(
      const std::vector<std::string>& names) {
    (void)names;
    return std::unexpected(std::string("this books service cannot turn books on"));
  }
  // Sets the shelf (a path) or removes it ("off" or nothing); the sentence for the person.
  virtual std::expected<std::string, std::string> set_books_shelf(std::string_view text) {
    (void)text;
    return std::unexpected(std::string("this books service has no shelf to set"));
  }
  // The shelf directory; none when no shelf is set.
  virtual std::optional<std::string> books_shelf_path() { return std::nullopt; }
  virtual std::vector<std::string> books_on_for_project() = 0;
  virtual std::expected<std::shared_ptr<const Book>, std::string> open_book(
      const std::string& name) = 0;
  // 8 lower-case hexadecimal digits that change whenever the book file does.
  virtual std::string book_version_tag(const Book& book) = 0;
  virtual std::expected<std::string, std::string> read_book_chunk(const Book& book,
                                                                  size_t chunk) = 0;
  virtual Ranked books_term_search(const Book& book, std::string_view query, size_t limit) = 0;
  virtual Ranked books_search(const Book& book, std::string_view query, size_t limit) = 0;
  // The online library's endpoint, or "<address>: https only (or localhost)".
  virtual std::expected<std::string, std::string> library_endpoint() = 0;
  virtual std::expected<std::string, std::string> call_library_tool(
      const std::string& endpoint, std::string_view tool, const std::string& arguments_json) = 0;
  virtual std::expected<OnlineRead, std::string> read_online_source(
      const std::string& endpoint, std::string_view source_id,
      std::optional<std::string_view> continuation, std::string_view scope) = 0;
};

core::ToolOutput tool_book_read(BookService& books, std::string_view id, std::string_view scope,
                                int64_t offset);
core::ToolOutput tool_book_search(BookService& books, const std::vector<std::string>& queries,
                                  const std::vector<std::string>& names, int64_t top_k);

// The text's first `n` characters (Unicode scalar values); all of it when shorter.
std::string first_chars(std::string_view s, size_t n);

// The chunks of the same document and section, in ordinal order (stable).
std::vector<size_t> chunks_of_same_section(const BookService::Book& book, size_t chunk);
// "S<digits> source_id=<id>[ · <title>]": the id and the title.
std::optional<std::pair<std::string, std::string>> parse_online_hit_line(std::string_view line);

}  // namespace vx::tools
