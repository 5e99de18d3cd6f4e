// Words of the code index: how a text is cut into words, how a word becomes
// the 32-bit term key of ranked search, and the per-build counting of words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tools::index {

// The weight of an occurrence by the part of the file it was found in.
inline constexpr uint32_t kContentWeight = 1;
inline constexpr uint32_t kLeadingCommentWeight = 2;
inline constexpr uint32_t kSymbolNameWeight = 4;
inline constexpr uint32_t kPathWeight = 6;

inline constexpr uint32_t kNoTerm = 0xFFFFFFFFu;

// The term key of a word, or none for a stop word.
std::optional<uint32_t> word_term_key(std::string_view word);

// The hash that keys an ASCII word; pieces differing only in case hash alike.
uint64_t token_hash(std::string_view piece);

// 64-bit FNV-1a, the hash of non-ASCII words and the base of term keys.
uint64_t fnv1a64(std::string_view bytes);

// The length of the content's leading comment block (at most 1,024 bytes).
size_t leading_comment_block(std::string_view content);

// Calls `each(word, hash)` for every word of `text`; the word is a stretch of
// `text` for ASCII words and of a scratch buffer for non-ASCII ones.
template <class Each>
void for_each_word(std::string_view text, std::string& scratch, Each&& each);

struct TermRecord {
  std::string postings;
  uint32_t current_document = 0;  // 0: none yet
  uint32_t count_in_document = 0;
  uint32_t last_written = 0;  // 0: none
};

struct FileTermSlot {
  uint64_t hash = 0;  // 0: empty
  uint32_t term = kNoTerm;
  uint32_t count = 0;
};

// The counting state of one build's word thread.
class WordCounter {
 public:
  WordCounter();

  void add_text_words(std::string_view text, uint32_t weight);
  void count_word(std::string_view word, uint64_t hash, uint32_t weight);
  void add_word_piece(std::string_view piece, uint32_t weight);

  // The distinct words of the file being counted, in first-seen order.
  std::vector<const FileTermSlot*> file_slots() const;
  void clear_file();

  const std::vector<uint32_t>& term_keys() const { return term_keys_; }
  std::vector<TermRecord>& terms() { return terms_; }
  // Takes terms joined from several counters (keys[i] belongs to terms[i]);
  // the counter then serves only the writer: its word index is emptied.
  void adopt_terms(std::vector<uint32_t> keys, std::vector<TermRecord> terms);
  const std::vector<TermRecord>& terms() const { return terms_; }

 private:
  struct CacheEntry {
    char bytes[32] = {};
    uint64_t hash = 0;
    uint8_t length = 0;
    uint32_t term = 0;
  };

  uint32_t term_of(std::string_view word);
  size_t file_slot(uint64_t hash);
  void grow_term_index();

  std::vector<uint64_t> index_keys_;  // 0: empty
  std::vector<uint32_t> index_values_;
  size_t index_entries_ = 0;
  std::vector<uint32_t> term_keys_;
  std::vector<TermRecord> terms_;
  std::vector<FileTermSlot> slots_;
  std::vector<uint32_t> used_slots_;
  std::vector<CacheEntry> cache_;
  std::string scratch_;
};

namespace detail {
// Bytes that end a word: all but ASCII letters, digits and bytes of 0x80 up.
inline constexpr auto kWordSeparator = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80);
  return t;
}();
inline bool is_separator(unsigned char c) { return kWordSeparator[c]; }
// Lower-cases a non-ASCII run into `out`; false when the run is no word.
bool fold_non_ascii(std::string_view run, std::string& out);
template <class Each>
void for_each_piece(std::string_view run, Each&& each) {
  auto lower = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  size_t start = 0;
  for (size_t i = 1; i < run.size(); ++i) {
    unsigned char p = run[i - 1], c = run[i];
    bool cut = (lower(p) && (upper(c) || digit(c))) ||
               (upper(p) && upper(c) && i + 1 < run.size() &&
                lower(static_cast<unsigned char>(run[i + 1]))) ||
               (upper(p) && digit(c)) || (digit(p) && !digit(c));
    if (cut) {
      each(run.substr(start, i - start));
      start = i;
    }
  }
  if (!run.empty()) each(run.substr(start));
}
// A piece counts when it has 2 to 32 bytes and does not start with a digit.
inline bool piece_counts(std::string_view piece) {
  return piece.size() >= 2 && piece.size() <= 32 &&
         !(piece[0] >= '0' && piece[0] <= '9');
}
}  // namespace detail

template <class Each>
void for_each_word(std::string_view text, std::string& scratch, Each&& each) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      if (detail::fold_non_ascii(text.substr(i, end - i), scratch))
        each(std::string_view(scratch), fnv1a64(scratch));
      i = end;
    } else if (detail::is_separator(c)) {
      ++i;
    } else {
      size_t end = i;
      while (end < text.size()) {
        auto d = static_cast<unsigned char>(text[end]);
        if (d >= 0x80 || detail::is_separator(d)) break;
        ++end;
      }
      detail::for_each_piece(text.substr(i, end - i), [&](std::string_view piece) {
        if (detail::piece_counts(piece)) each(piece, token_hash(piece));
      });
      i = end;
    }
  }
}

}  // namespace vx::tools::index
