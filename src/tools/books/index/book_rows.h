// The rows a book keeps of its `documents` and `chunks` tables: the leaf visitors that
// read them through the SQLite walk, count each chunk's terms into the three term maps,
// and pass the chunk texts on to the file that gathers them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/books/sqlite_file.h"
#include "tools/books/index/term_index.h"
#include "tools/books/index/term_runs.h"

namespace vx::tools::books {

struct BookDocument {
  std::string document_id, title, source_url;
};

struct BookChunk {
  std::string source_id, build_id, section_id, kind;
  std::string heading_path;  // the path's items joined with " › "
  uint32_t document = 0;     // position in the document list
  int64_t ordinal = 0;
  int64_t char_start = -1;
  int64_t char_end = -1;
  uint64_t content_hash = 0;
  bool is_article = false;
  uint64_t text_start = 0;  // in the shared text buffer
  uint32_t text_len = 0;
  uint32_t stem_terms = 0;
  uint32_t word_terms = 0;  // word and ident index together
};

struct DocumentRows {
  bool has_deleted = false;
  std::unordered_map<int64_t, uint32_t> rowid_map;
  std::vector<BookDocument> documents;
};

// Where the chunk texts (or the chunks' entries) go as they are read, so that they are
// never all held: a file, written in pieces of about a mebibyte.
class TextSpill {
 public:
  explicit TextSpill(int fd) : fd_(fd) {}
  void append(std::string_view text);
  // Writes what is buffered; gives the first failure's errno, or 0.
  [[nodiscard]] int flush();
  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  int fd_;
  std::string buffer_;
  uint64_t size_ = 0;
  int error_ = 0;
};

// The bytes the three term maps may hold together before they go to their runs.
inline constexpr size_t kTermMapBudget = size_t{16} << 20;

struct ChunkRows {
  const std::unordered_map<int64_t, uint32_t>* rowid_map = nullptr;
  TextSpill* text = nullptr;     // every kept chunk's text, one after another
  TextSpill* records = nullptr;  // every kept chunk's entry in the cache file, in order
  uint32_t chunks = 0;
  TermMap stem{true}, word{false}, ident{false};
  TermRuns* runs = nullptr;  // slots 0, 1, 2: stem, word, ident
  size_t term_budget = kTermMapBudget;
  int run_error = 0;  // the errno of a failed spill, which stops the walk
  // Reused per chunk.
  std::string lower, entry;
  std::vector<std::string> heading_words, idents;
  // By word number: the number of the word's stem, or kNoStem before the first sight.
  static constexpr uint32_t kNoStem = UINT32_MAX;
  std::vector<uint32_t> stem_of_word;
};

// The wanted columns, in this order: rowid_, document_id, title, metadata[, deleted].
[[nodiscard]] core::books::WalkResult visit_document_rows(core::books::TableWalk& walk,
                                                          const core::books::WantedColumns& wanted,
                                                          size_t header, uint32_t cells,
                                                          DocumentRows& rows);
// The wanted columns: source_id, document_rowid, build_id, section_id, ordinal, kind, flags,
// heading_text, heading_path, text, char_start, char_end, idents, content_hash, alive.
[[nodiscard]] core::books::WalkResult visit_chunk_rows(core::books::TableWalk& walk,
                                                       const core::books::WantedColumns& wanted,
                                                       size_t header, uint32_t cells,
                                                       ChunkRows& rows);

// A JSON list of strings, read leniently: what could be read is kept, nothing fails.
[[nodiscard]] std::vector<std::string> parse_json_string_list(std::string_view text);
// The "source_url" string of a metadata object, or "".
[[nodiscard]] std::string metadata_source_url(std::string_view metadata);

// A chunk's entry in the index of the cache file.
void put_chunk_entry(std::string& out, const BookChunk& chunk);

}  // namespace vx::tools::books
