// The two rankers of a loaded book: by stemmed meaning-bearing words (every word required,
// then the rarest words below) and by literal words and identifiers, both BM25; and the
// widening of a chunk to its whole section.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/books/index/book_cache.h"

namespace vx::tools::books {

struct BookHit {
  double score = 0;
  uint32_t chunk = 0;
  bool operator==(const BookHit&) const = default;
};

// Second-pass hits of the stemmed ranker sit this far below their BM25 score, under every
// first-pass hit.
inline constexpr double kSecondPassOffset = 1'000'000;

[[nodiscard]] std::vector<BookHit> books_search_stemmed(const OpenBook& book,
                                                        std::string_view query, size_t limit);
[[nodiscard]] std::vector<BookHit> books_search(const OpenBook& book, std::string_view query,
                                                size_t limit);
// The chunks of the same build and section, by ordinal (stable).
[[nodiscard]] std::vector<uint64_t> chunks_of_same_section(const OpenBook& book, size_t chunk);

}  // namespace vx::tools::books
