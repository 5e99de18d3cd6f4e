// Words of the code index: splitting, stop words, stemming, term keys and
// the per-file weighted counts of a build's word thread.
#include "tools/index/words.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vx::tools::index {
namespace {

// Sorted in byte order: looked up by bisection.
constexpr std::array<std::string_view, 86> kStopWords = {
    "about", "after", "all",  "also",   "an",    "and",    "any",   "are",   "as",       "at",
    "be",    "been",  "but",  "by",     "can",   "const",  "could", "crate", "def",      "did",
    "do",    "does",  "else", "false",  "fn",    "for",    "from",  "func",  "function", "had",
    "has",   "have",  "how",  "if",     "impl",  "import", "in",    "into",  "is",       "it",
    "its",   "let",   "may",  "mod",    "must",  "mut",    "no",    "not",   "null",     "of",
    "on",    "or",    "pub",  "return", "self",  "should", "so",    "than",  "that",     "the",
    "their", "them",  "then", "there",  "these", "they",   "this",  "those", "to",       "true",
    "use",   "var",   "was",  "we",     "were",  "what",   "when",  "where", "which",    "while",
    "who",   "why",   "will", "with",   "would", "you"};

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr size_t kCacheSize = 4096;

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

void drop(std::string& s, size_t n) {
  s.resize(s.size() - n);
}

void stem(std::string& s) {
  if (s.size() < 4) return;
  if (s.size() >= 5 && ends_with(s, "ies")) {
    drop(s, 3);
    s += 'y';
  } else if (ends_with(s, "s") && !ends_with(s, "ss") && !ends_with(s, "us") &&
             !ends_with(s, "is")) {
    drop(s, 1);
  }
  bool verb = false;
  if (s.size() >= 6 && ends_with(s, "ing")) {
    drop(s, 3);
    verb = true;
  } else if (s.size() >= 5 && ends_with(s, "ed") && !ends_with(s, "eed")) {
    drop(s, 2);
    verb = true;
  }
  if (verb) {
    size_t n = s.size();
    if (ends_with(s, "at") || ends_with(s, "bl") || ends_with(s, "iz")) {
      s += 'e';
    } else if (n >= 4 && s[n - 1] == s[n - 2] &&
               std::string_view("aeiloqvz").find(s[n - 1]) == std::string_view::npos) {
      drop(s, 1);
    } else if (n == 3) {
      return;
    }
  }
  size_t n = s.size();
  if (n >= 9 && ends_with(s, "ation")) {
    drop(s, 5);
    return;
  }
  if (n >= 7) {
    if (ends_with(s, "ate"))
      drop(s, 3);
    else if (ends_with(s, "ion"))
      drop(s, 3);
    else if (ends_with(s, "er"))
      drop(s, 2);
  } else if (n == 6 && ends_with(s, "er")) {
    drop(s, 2);
  }
  if (s.size() >= 4 && ends_with(s, "e")) drop(s, 1);
}

bool is_white(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool comment_line(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && is_white(static_cast<unsigned char>(line[b]))) ++b;
  while (e > b && is_white(static_cast<unsigned char>(line[e - 1]))) --e;
  std::string_view t = line.substr(b, e - b);
  if (t.empty()) return true;
  if (t.size() == 1) return t[0] == '#' || t[0] == '*' || t[0] == ';';
  for (std::string_view start : {"//", "#", "/*", "*", "--", ";"})
    if (t.starts_with(start)) return true;
  return t.size() >= 3 && t.starts_with("\"\"\"");
}

uint64_t mix_home(uint64_t k) {
  return (k * kGolden) >> 32;
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = kFnvBasis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

std::optional<uint32_t> word_term_key(std::string_view word) {
  std::string s(word);
  bool non_ascii = false;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
  }
  if (std::binary_search(kStopWords.begin(), kStopWords.end(), std::string_view(s)))
    return std::nullopt;
  if (!non_ascii) stem(s);
  uint64_t h = fnv1a64(s);
  return static_cast<uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFull));
}

uint64_t token_hash(std::string_view piece) {
  uint64_t h = piece.size() ^ kGolden;
  for (size_t at = 0; at < piece.size(); at += 8) {
    uint64_t chunk = 0;
    size_t n = std::min<size_t>(8, piece.size() - at);
    for (size_t i = 0; i < n; ++i)
      chunk |= static_cast<uint64_t>(static_cast<unsigned char>(piece[at + i]) | 0x20) << (8 * i);
    h ^= chunk;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

size_t leading_comment_block(std::string_view content) {
  std::string_view window = content.substr(0, std::min<size_t>(content.size(), 1024));
  size_t block = 0, at = 0;
  while (at < window.size()) {
    size_t nl = window.find('\n', at);
    size_t end = nl == std::string_view::npos ? window.size() : nl + 1;
    if (!comment_line(window.substr(at, end - at))) break;
    block = end;
    at = end;
  }
  return block;
}

namespace detail {

bool fold_non_ascii(std::string_view run, std::string& out) {
  out.clear();
  if (run.size() > 64) return false;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(run.size());
  int characters = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
    ++characters;
    // The one unconditional lower-case mapping that is longer than one
    // character: capital I with dot above becomes i and a combining dot.
    utf8proc_int32_t lowered[2] = {utf8proc_tolower(cp), -1};
    if (cp == 0x130) lowered[0] = 'i', lowered[1] = 0x307;
    for (utf8proc_int32_t l : lowered) {
      if (l < 0) break;
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t w = utf8proc_encode_char(l, buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    }
  }
  return characters > 1;
}

}  // namespace detail

WordCounter::WordCounter()
    : index_keys_(4096, 0), index_values_(4096, 0), slots_(1024), cache_(kCacheSize) {}

void WordCounter::grow_term_index() {
  std::vector<uint64_t> keys(index_keys_.size() * 2, 0);
  std::vector<uint32_t> values(keys.size(), 0);
  size_t mask = keys.size() - 1;
  for (size_t i = 0; i < index_keys_.size(); ++i) {
    if (index_keys_[i] == 0) continue;
    size_t at = mix_home(index_keys_[i]) & mask;
    while (keys[at] != 0) at = (at + 1) & mask;
    keys[at] = index_keys_[i];
    values[at] = index_values_[i];
  }
  index_keys_ = std::move(keys);
  index_values_ = std::move(values);
}

uint32_t WordCounter::term_of(std::string_view word) {
  auto key = word_term_key(word);
  if (!key) return kNoTerm;
  uint64_t stored = *key == 0 ? 1 : *key;
  size_t mask = index_keys_.size() - 1;
  size_t at = mix_home(stored) & mask;
  while (index_keys_[at] != 0) {
    if (index_keys_[at] == stored) return index_values_[at];
    at = (at + 1) & mask;
  }
  auto term = static_cast<uint32_t>(term_keys_.size());
  term_keys_.push_back(*key);
  terms_.emplace_back();
  index_keys_[at] = stored;
  index_values_[at] = term;
  ++index_entries_;
  if (index_keys_.size() < 2 * index_entries_) grow_term_index();
  return term;
}

size_t WordCounter::file_slot(uint64_t hash) {
  if (2 * used_slots_.size() >= slots_.size()) {
    std::vector<FileTermSlot> grown(slots_.size() * 2);
    size_t mask = grown.size() - 1;
    for (uint32_t& used : used_slots_) {
      size_t at = mix_home(slots_[used].hash) & mask;
      while (grown[at].hash != 0) at = (at + 1) & mask;
      grown[at] = slots_[used];
      used = static_cast<uint32_t>(at);
    }
    slots_ = std::move(grown);
  }
  size_t mask = slots_.size() - 1;
  size_t at = mix_home(hash) & mask;
  while (slots_[at].hash != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
  return at;
}

void WordCounter::count_word(std::string_view word, uint64_t hash, uint32_t weight) {
  if (hash == 0) hash = 1;
  size_t at = file_slot(hash);
  FileTermSlot& slot = slots_[at];
  if (slot.hash == 0) {
    slot.hash = hash;
    slot.count = 0;
    CacheEntry& entry = cache_[hash & (kCacheSize - 1)];
    bool hit = entry.hash == hash && entry.length == word.size() && word.size() <= 32;
    for (size_t i = 0; hit && i < word.size(); ++i) {
      char c = word[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      hit = entry.bytes[i] == c;
    }
    if (hit) {
      slot.term = entry.term;
    } else {
      slot.term = term_of(word);
      if (word.size() <= 32) {
        for (size_t i = 0; i < word.size(); ++i) {
          char c = word[i];
          entry.bytes[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        entry.hash = hash;
        entry.length = static_cast<uint8_t>(word.size());
        entry.term = slot.term;
      }
    }
    used_slots_.push_back(static_cast<uint32_t>(at));
  }
  slot.count += weight;
}

void WordCounter::add_text_words(std::string_view text, uint32_t weight) {
  for_each_word(text, scratch_,
                [&](std::string_view word, uint64_t hash) { count_word(word, hash, weight); });
}

void WordCounter::adopt_terms(std::vector<uint32_t> keys, std::vector<TermRecord> terms) {
  term_keys_ = std::move(keys);
  terms_ = std::move(terms);
  std::vector<uint64_t>().swap(index_keys_);
  std::vector<uint32_t>().swap(index_values_);
  index_entries_ = 0;
}

std::vector<const FileTermSlot*> WordCounter::file_slots() const {
  std::vector<const FileTermSlot*> out;
  out.reserve(used_slots_.size());
  for (uint32_t used : used_slots_) out.push_back(&slots_[used]);
  return out;
}

void WordCounter::clear_file() {
  for (uint32_t used : used_slots_) slots_[used] = FileTermSlot{};
  used_slots_.clear();
}

}  // namespace vx::tools::index
