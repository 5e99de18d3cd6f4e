// Words of the code index: how a text is cut into words, how a word becomes
// the 32-bit term key of ranked search, and the per-build counting of words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  return piece.size() >= 2 && piece.size() <= 32 && !(piece[0] >= '0' && piece[0] <= '9');
}
}  // namespace detail

namespace detail {
// The classes of 16 bytes as bit masks (bit k: byte k): ASCII letters and
// digits, bytes of 0x80 up, capitals and digits.
struct BlockClasses {
  uint32_t alnum = 0, high = 0, upper = 0, digit = 0;
};
// Bytes past `n` read as separators. SSE2 where the compiler has it, the
// class table otherwise; both give the same masks.
inline BlockClasses classify_block(const unsigned char* p, size_t at, size_t n) {
  BlockClasses b;
#if defined(__SSE2__)
  unsigned char tail[16] = {};
  const unsigned char* q = p + at;
  if (n - at < 16) {
    std::memcpy(tail, q, n - at);
    q = tail;
  }
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  // x lies in [lo, lo + len) when x - lo, moved to the bottom of the signed
  // range, is under -128 + len.
  auto within = [](__m128i x, int lo, int len) {
    __m128i t = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>(-128 + len)));
  };
  __m128i upper = within(v, 'A', 26);
  __m128i digit = within(v, '0', 10);
  __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  b.alnum = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(letter, digit)));
  b.high = static_cast<uint32_t>(_mm_movemask_epi8(v));
  b.upper = static_cast<uint32_t>(_mm_movemask_epi8(upper));
  b.digit = static_cast<uint32_t>(_mm_movemask_epi8(digit));
#else
  size_t count = n - at < 16 ? n - at : 16;
  for (size_t k = 0; k < count; ++k) {
    uint8_t c = kByteClass[p[at + k]];
    uint32_t bit = uint32_t{1} << k;
    if (c == kHigh) b.high |= bit;
    if (c == kLower || c == kUpper || c == kDigit) b.alnum |= bit;
    if (c == kUpper) b.upper |= bit;
    if (c == kDigit) b.digit |= bit;
  }
#endif
  return b;
}
}  // namespace detail

// Sixteen bytes are classed at a time: separators are skipped and a run's end
// found from bit masks, and a run that cannot be cut (one case of letters,
// or a capital then lower letters, with no digit) is one piece without a
// look at its bytes. Other runs are cut byte by byte through the class table.
template <class Each>
void for_each_word(std::string_view text, std::string& scratch, Each&& each) {
  using namespace detail;
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  auto piece = [&](size_t start, size_t end) {
    std::string_view w = text.substr(start, end - start);
    if (piece_counts(w)) each(w, token_hash(w));
  };
  // The classes of the `width` bytes from `i` on.
  BlockClasses r;
  uint32_t width = 0;
  // Moves `i` past the run whose bytes `in_run` marks, showing `seen` each
  // block with the bits of the run's share of it.
  auto to_run_end = [&](auto in_run, auto seen) {
    for (;;) {
      uint32_t full = (uint32_t{1} << width) - 1;
      uint32_t stop = ~in_run(r) & full;
      seen(stop == 0 ? full : (uint32_t{1} << __builtin_ctz(stop)) - 1);
      if (stop != 0) {
        i += static_cast<size_t>(__builtin_ctz(stop));
        return;
      }
      i += width;
      r = classify_block(p, i, n);
      width = 16;
    }
  };
  while (i < n) {
    BlockClasses b = classify_block(p, i, n);
    uint32_t any = b.alnum | b.high;
    if (any == 0) {
      i += 16;
      continue;
    }
    auto skip = static_cast<unsigned>(__builtin_ctz(any));
    i += skip;
    // The rest of this block serves the run's first look.
    r = BlockClasses{b.alnum >> skip, b.high >> skip, b.upper >> skip, b.digit >> skip};
    width = 16 - skip;
    if (r.alnum & 1) {
      // An ASCII run: its end, and whether it holds a digit, a lower letter
      // or a capital after its first byte.
      size_t start = i;
      uint32_t digits = 0, lowers = 0, uppers = 0, not_first = ~uint32_t{1};
      to_run_end([](const BlockClasses& c) { return c.alnum; },
                 [&](uint32_t inside) {
                   digits |= r.digit & inside;
                   lowers |= r.alnum & ~r.upper & ~r.digit & inside;
                   uppers |= r.upper & inside & not_first;
                   not_first = ~uint32_t{0};
                 });
      if (digits == 0 && (uppers == 0 || lowers == 0)) {
        piece(start, i);
        continue;
      }
      size_t end = i;
      uint8_t prev = kByteClass[p[start]];
      for (i = start + 1; i < end; ++i) {
        uint8_t cur = kByteClass[p[i]];
        // The byte after an upper pair is inside the text; a lower one is in the run.
        if (kPieceCut[prev][cur] ||
            (prev == kUpper && cur == kUpper && i + 1 < n && kByteClass[p[i + 1]] == kLower)) {
          piece(start, i);
          start = i;
        }
        prev = cur;
      }
      piece(start, end);
      continue;
    }
    // A non-ASCII run ends at the first byte under 0x80.
    size_t start = i;
    to_run_end([](const BlockClasses& c) { return c.high; }, [](uint32_t) {});
    if (fold_non_ascii(text.substr(start, i - start), scratch))
      each(std::string_view(scratch), fnv1a64(scratch));
  }
}

}  // namespace vx::tools::index
