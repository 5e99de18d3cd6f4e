// A book's `library.sqlite` turned into its cache file: the meta, documents and chunks
// tables read through the own SQLite reader, the terms counted, the chunk texts, the
// chunks' entries and the term maps beyond a budget passed through files on disk rather
// than held.
#pragma once

#include <expected>
#include <string>

#include "tools/books/index/book_cache.h"
#include "tools/books/index/book_rows.h"

namespace vx::tools::books {

// Writes the cache file into `out_fd` (an empty file, at its start) or gives the first
// failure's text unchanged. The chunk texts and entries wait in unnamed files in `spill_dir`
// while the chunks are read; `out_name` names the file in a write
// failure's text. `identity` is written into the header as given; `fallback_dir` names the
// book when its meta has no slug. The term maps hold about `term_budget` bytes at most
// before they go to sorted runs in `spill_dir`, merged at the end; the file is the same
// whatever the budget. Nothing stays open afterwards.
[[nodiscard]] std::expected<void, std::string> build_book_cache(
    const std::string& db_path, const BookIdentity& identity, const std::string& fallback_dir,
    int out_fd, const std::string& spill_dir, const std::string& out_name,
    size_t term_budget = kTermMapBudget);

// A signed 32-bit decimal with an optional sign; 0 when it does not parse.
[[nodiscard]] int64_t parse_generation(std::string_view text);

}  // namespace vx::tools::books
