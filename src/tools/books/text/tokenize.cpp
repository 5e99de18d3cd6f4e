// The word scanner works on lower-cased text; ASCII is handled byte by byte and only other
// characters reach the Unicode tables.
#include "tools/books/text/tokenize.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/books/text/stem.h"

namespace vx::tools::books {
namespace {

constexpr std::array<std::string_view, 109> kStopWords{
    "a",     "about",   "above", "after",   "again",   "against", "all",     "am",    "an",
    "and",   "any",     "are",   "as",      "at",      "be",      "been",    "before", "being",
    "below", "between", "both",  "but",     "by",      "can",     "did",     "do",    "does",
    "doing", "down",    "during", "each",   "few",     "for",     "from",    "further", "had",
    "has",   "have",    "having", "he",     "her",     "here",    "him",     "his",   "how",
    "i",     "if",      "in",    "into",    "is",      "it",      "its",     "just",  "me",
    "more",  "most",    "my",    "no",      "nor",     "not",     "now",     "of",    "off",
    "on",    "once",    "only",  "or",      "other",   "our",     "out",     "over",  "own",
    "same",  "she",     "should", "so",     "some",    "such",    "than",    "that",  "the",
    "their", "them",    "then",  "there",   "these",   "they",    "this",    "those", "through",
    "to",    "too",     "under", "up",      "very",    "was",     "we",      "were",  "what",
    "when",  "where",   "which", "who",     "whom",    "why",     "will",    "with",  "you",
    "your"};

constexpr char32_t kCapitalYo = 0x401;
constexpr char32_t kSmallYo = 0x451;
constexpr char32_t kSmallIe = 0x435;

bool is_dash(char32_t c) { return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xAD; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_english_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

void lower_book_text(std::string_view text, std::string& lower) {
  lower.clear();
  lower.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      lower.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (c == kCapitalYo || c == kSmallYo) {
      platform::append_utf8(lower, kSmallIe);
    } else {
      platform::append_full_lower(lower, c);
    }
  }
}

void split_book_word_views(std::string_view text, std::string& lower,
                           std::vector<std::string_view>& out) {
  out.clear();
  lower_book_text(text, lower);
  for_each_lower_word(lower, [&](std::string_view w) { out.push_back(w); });
}

void split_book_words(std::string_view text, TermList& out) {
  std::string lower;
  std::vector<std::string_view> words;
  split_book_word_views(text, lower, words);
  out.insert(out.end(), words.begin(), words.end());
}

std::string stem_term(std::string_view word) {
  return word.size() >= 3 && is_ascii(word) ? stem_english(word) : std::string(word);
}

void tokenize_text(std::string_view text, bool drop_stop_words, TermList& out) {
  std::size_t first = out.size();
  split_book_words(text, out);
  if (drop_stop_words) {
    out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                             [](const std::string& w) { return is_english_stop_word(w); }),
              out.end());
  }
  for (std::size_t i = first; i < out.size(); ++i) out[i] = stem_term(out[i]);
}

std::string normalise_query_text(std::string_view text) {
  text = platform::trim_unicode_space_lenient(text);
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  bool pending_space = false;
  auto put = [&](char32_t c) {
    if (chars >= 200) return;
    platform::append_utf8(out, c);
    ++chars;
  };
  for (std::size_t i = 0; i < text.size() && chars < 200;) {
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (platform::is_unicode_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) put(U' ');
    pending_space = false;
    if (is_dash(c)) {
      put(U'-');
    } else if (c == kCapitalYo || c == kSmallYo) {
      put(kSmallIe);
    } else {
      std::string lower;
      platform::append_full_lower(lower, c);
      for (std::size_t j = 0; j < lower.size();) put(platform::decode_utf8_lenient(lower, j));
    }
  }
  return out;
}

const std::vector<QueryTermPattern>& query_term_patterns() {
  static const std::vector<QueryTermPattern> patterns = [] {
    static constexpr std::array<std::pair<std::string_view, bool>, 7> kSources{{
        {R"(\b[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+\b)", false},
        {R"(\b[A-Za-z0-9Ѐ-ӿ]+(?:[.-][A-Za-z0-9Ѐ-ӿ]+)+\b)", false},
        {R"(\b[A-Za-z_][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+\b)", false},
        {R"(\b[A-Za-z][A-Za-z0-9]*[A-Z][A-Za-z0-9]*\b)", false},
        {R"(\b[rvRV][0-9]+\b)", false},
        {R"(\b[A-Za-zЀ-ӿ][A-Za-z0-9Ѐ-ӿ]*\b)", true},
        {R"(\b[A-ZА-ЯЁ]{2,}\b)", false},
    }};
    std::vector<QueryTermPattern> list;
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& [source, needs_digit] : kSources) {
      auto re = std::make_shared<const re2::RE2>(re2::StringPiece(source.data(), source.size()), options);
      if (re->ok()) list.push_back({std::move(re), needs_digit});
    }
    return list;
  }();
  return patterns;
}

std::vector<std::string> extract_exact_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (const auto& [pattern, needs_digit] : query_term_patterns()) {
    re2::StringPiece match;
    std::size_t from = 0;
    while (from <= query.size()) {
      if (!pattern->Match(re2::StringPiece(query.data(), query.size()), from, query.size(), RE2::UNANCHORED, &match, 1)) break;
      std::size_t start = static_cast<std::size_t>(match.data() - query.data());
      std::size_t end = start + match.size();
      from = end > start ? end : end + 1;
      std::string_view m(match.data(), match.size());
      if (needs_digit && std::none_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      std::string term = normalise_query_text(m);
      std::size_t chars = 0;
      bool has_word = false;
      bool only_digits = true;
      for (std::size_t i = 0; i < term.size(); ++chars) {
        char32_t c = platform::decode_utf8_lenient(term, i);
        has_word = has_word || platform::is_alphabetic(c) || platform::is_numeric(c);
        only_digits = only_digits && c >= U'0' && c <= U'9';
      }
      if (chars < 2 || only_digits || !has_word) continue;
      if (std::find(terms.begin(), terms.end(), term) != terms.end()) continue;
      terms.push_back(std::move(term));
    }
  }
  return terms;
}

}  // namespace vx::tools::books
