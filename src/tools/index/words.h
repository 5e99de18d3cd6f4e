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
// What each byte is to the splitting of words: a separator (all but ASCII
// letters, digits and bytes of 0x80 up), a lower or upper ASCII letter, a
// digit, or a byte of a non-ASCII run.
enum ByteClass : uint8_t { kSeparator, kLower, kUpper, kDigit, kHigh };
inline constexpr auto kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c >= 0x80                ? kHigh
           : (c >= 'a' && c <= 'z') ? kLower
           : (c >= 'A' && c <= 'Z') ? kUpper
           : (c >= '0' && c <= '9') ? kDigit
                                    : kSeparator;
  return t;
}();
// Where an ASCII run is cut into pieces, by the classes of the bytes before
// and at the cut: lower to upper or digit, upper to digit, digit to a
// letter. Upper to upper cuts only before an upper followed by a lower, which
// the loop tests itself.
inline constexpr auto kPieceCut = [] {
  std::array<std::array<bool, 4>, 4> t{};
  t[kLower][kUpper] = t[kLower][kDigit] = true;
  t[kUpper][kDigit] = true;
  t[kDigit][kLower] = t[kDigit][kUpper] = true;
  return t;
}();
// Lower-cases a non-ASCII run into `out`; false when the run is no word.
bool fold_non_ascii(std::string_view run, std::string& out);
// A piece counts when it has 2 to 32 bytes and does not start with a digit.
inline bool piece_counts(std::string_view piece) {
  return piece.size() >= 2 && piece.size() <= 32 &&
         !(piece[0] >= '0' && piece[0] <= '9');
}
}  // namespace detail

// One pass over the bytes, each looked up once in a class table: the run's
// end and its cuts into camelCase pieces are found together.
template <class Each>
void for_each_word(std::string_view text, std::string& scratch, Each&& each) {
  using namespace detail;
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  auto piece = [&](size_t start, size_t end) {
    std::string_view w = text.substr(start, end - start);
    if (piece_counts(w)) each(w, token_hash(w));
  };
  while (i < n) {
    uint8_t c = kByteClass[p[i]];
    if (c == kSeparator) {
      ++i;
      continue;
    }
    if (c == kHigh) {
      size_t end = i + 1;
      while (end < n && p[end] >= 0x80) ++end;
      if (fold_non_ascii(text.substr(i, end - i), scratch))
        each(std::string_view(scratch), fnv1a64(scratch));
      i = end;
      continue;
    }
    size_t start = i++;
    uint8_t prev = c;
    for (; i < n; ++i) {
      uint8_t cur = kByteClass[p[i]];
      if (cur == kSeparator || cur == kHigh) break;
      // The byte after an upper pair is inside the text; a lower one is in the run.
      if (kPieceCut[prev][cur] ||
          (prev == kUpper && cur == kUpper && i + 1 < n && kByteClass[p[i + 1]] == kLower)) {
        piece(start, i);
        start = i;
      }
      prev = cur;
    }
    piece(start, i);
  }
}

}  // namespace vx::tools::index
