// A book's `library.sqlite` turned into the bytes of its cache file: the meta, documents
// and chunks tables read through the own SQLite reader, the terms counted, and the whole
// file assembled in memory.
#pragma once

#include <expected>
#include <string>

#include "tools/books/index/book_cache.h"

namespace vx::tools::books {

// The cache file's bytes, or the first failure's text unchanged. `identity` is written into
// the header as given; `fallback_dir` names the book when its meta has no slug. Nothing
// stays open afterwards.
[[nodiscard]] std::expected<std::string, std::string> read_book_tables(
    const std::string& db_path, const BookIdentity& identity, const std::string& fallback_dir);

// A signed 32-bit decimal with an optional sign; 0 when it does not parse.
[[nodiscard]] int64_t parse_generation(std::string_view text);

}  // namespace vx::tools::books
