// Book text into terms: the plain words and stems the book indexes store and queries are
// looked up by, one bounded normal form of a query, and the exact terms (identifiers,
// dotted names, versions, words with digits, acronyms) for the identifier index.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/unicode_props.h"
#include "platform/text/utf8.h"

namespace re2 {
class RE2;
}

namespace vx::tools::books {

// Terms are appended; what the list held before a call is never read or changed.
using TermList = std::vector<std::string>;

// Lower-case words exactly as written (no stemming, stop words kept).
void split_book_words(std::string_view text, TermList& out);
// The same words as views into `lower`, which the call fills with the lower-cased text;
// `out` is cleared first. Spares a string a word where the words are only looked up.
void split_book_word_views(std::string_view text, std::string& lower,
                           std::vector<std::string_view>& out);
// The text lower-cased as a book's words are; `lower` is replaced.
void lower_book_text(std::string_view text, std::string& lower);
// Gives `word` each word of a text lower_book_text made, in order, as a view into it: the
// words of a chunk of megabytes are never all listed.
template <class F>
void for_each_lower_word(std::string_view lower, F&& word) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    const auto b = static_cast<unsigned char>(lower[i]);
    bool inside;
    if (b < 0x80) {
      inside = b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
               (b >= 'A' && b <= 'Z');
      ++i;
    } else {
      inside = platform::is_word_char(platform::decode_utf8_lenient(lower, i));
    }
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      word(lower.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) word(lower.substr(start));
}
// The term a lower-case word of split_book_words stands for in the stem index.
[[nodiscard]] std::string stem_term(std::string_view word);
// Lower-case words, stop words dropped when asked, plain ASCII words of 3 bytes or more
// replaced by their stem.
void tokenize_text(std::string_view text, bool drop_stop_words, TermList& out);
// Dashes unified, ё folded, white space collapsed, lower case, at most 200 characters.
[[nodiscard]] std::string normalise_query_text(std::string_view text);

struct QueryTermPattern {
  std::shared_ptr<const re2::RE2> pattern;
  bool needs_digit = false;
};
// Compiled once per process; a pattern the engine refuses is left out.
[[nodiscard]] const std::vector<QueryTermPattern>& query_term_patterns();
// The query's exact terms, unique, in the order found.
[[nodiscard]] std::vector<std::string> extract_exact_terms(std::string_view query);

[[nodiscard]] bool is_english_stop_word(std::string_view word);

}  // namespace vx::tools::books
