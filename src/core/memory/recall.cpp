// Matching is one bisection per query word and list; the stop words are sorted once by their
// bytes, so the Russian "всё" and "все" find their places without a table kept by hand.
#include "core/memory/recall.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "core/peer/note_text.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::memory {
namespace {

constexpr std::array<std::string_view, 87> kStopWordsListed = {
    "about", "all", "also", "and", "any", "are", "but", "can", "could", "did", "does", "done",
    "for", "from", "get", "had", "has", "have", "her", "his", "how", "into", "its", "just", "let",
    "like", "make", "need", "not", "now", "our", "out", "please", "see", "should", "than", "that",
    "the", "their", "them", "then", "there", "these", "they", "this", "use", "was", "way", "what",
    "when", "where", "which", "who", "why", "will", "with", "would", "you", "your",
    "вот", "все", "всё", "где", "для", "его", "если", "есть", "еще", "ещё", "или", "как", "мне",
    "можно", "надо", "нет", "нужно", "она", "они", "при", "про", "так", "там", "тут", "уже", "чем",
    "что", "это"};
constexpr std::size_t kLongestStopWord = 10;

const std::array<std::string_view, 87>& stop_words() {
  static const auto sorted = [] {
    auto s = kStopWordsListed;
    std::sort(s.begin(), s.end());
    return s;
  }();
  return sorted;
}

bool is_stop_word(std::string_view word) {
  if (word.size() > kLongestStopWord) return false;
  const auto& s = stop_words();
  return std::binary_search(s.begin(), s.end(), word);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view scope_word(std::uint8_t scope) { return scope_name(scope); }

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

}  // namespace

void add_query_word(std::vector<std::string>& words, std::string word) {
  if (is_stop_word(word)) return;
  if (words.size() >= kMostQueryWords) return;
  if (std::find(words.begin(), words.end(), word) != words.end()) return;
  words.push_back(std::move(word));
}

std::vector<std::string> memory_query_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t chars = 0;
  auto finish = [&] {
    if (chars >= 3) add_query_word(words, std::move(word));
    word.clear();
    chars = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t ch = b < 0x80 ? (++i, static_cast<char32_t>(b)) : platform::decode_utf8_lenient(text, i);
    if (ch < 0x80) {
      if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
        word += static_cast<char>(ch);
      } else if (ch >= 'A' && ch <= 'Z') {
        word += static_cast<char>(ch + 32);
      } else {
        finish();
        continue;
      }
    } else if (platform::is_alphabetic(ch) || platform::is_numeric(ch)) {
      platform::append_full_lower(word, ch);
    } else {
      finish();
      continue;
    }
    ++chars;
  }
  finish();
  return words;
}

bool word_list_matches(const WordList& list, std::string_view word) {
  std::size_t lo = 0, hi = list.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (list[mid] < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < list.size()) {
    std::string_view at = list[lo];
    if (at == word) return true;
    if (at.size() > word.size() && at.starts_with(word) && char_count(word) >= 4) return true;
  }
  if (lo > 0) {
    std::string_view before = list[lo - 1];
    if (word.starts_with(before) && char_count(before) >= 4) return true;
  }
  return false;
}

std::uint32_t memory_fact_score(const MemoryFact& fact, const std::vector<std::string>& words) {
  std::uint32_t score = 0;
  for (const auto& w : words) {
    if (w.size() < 3) continue;  // matches nothing: every fact word has three characters
    unsigned bit = word_head_bit(w);
    if (may_hold_head(fact.key_words, bit) && word_list_matches(fact.key_words, w)) {
      score += 3;
    } else if (may_hold_head(fact.body_words, bit) && word_list_matches(fact.body_words, w)) {
      score += 1;
    }
  }
  return score;
}

std::vector<MemoryMatch> memory_matches(const MemoryHub& hub,
                                        const std::vector<std::string>& words) {
  std::vector<MemoryMatch> out;
  for (const MemoryStore& store : hub.stores) {
    for (const MemoryFact& f : store.facts) {
      if (f.deleted) continue;
      std::uint32_t score = memory_fact_score(f, words);
      if (score > 0 || words.empty()) out.push_back({score, &f});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const MemoryMatch& a, const MemoryMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.fact->scope != b.fact->scope) return a.fact->scope < b.fact->scope;
    return a.fact->at > b.fact->at;
  });
  return out;
}

void format_fact_age(std::int64_t now, std::int64_t at, std::string& out) {
  std::int64_t age = now > at ? now - at : 0;
  if (age < 60) {
    out += std::to_string(age) + "s ago";
  } else if (age < 3600) {
    out += std::to_string(age / 60) + "m ago";
  } else if (age < 86400) {
    out += std::to_string(age / 3600) + "h ago";
  } else {
    out += std::to_string(age / 86400) + "d ago";
  }
}

std::string format_utc_minute(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

void neutralise_memory_tags(std::string_view text, std::string& out) {
  break_tags(text, "memory", out);
}

void format_memory_fact_line(const MemoryHub& hub, const MemoryFact& fact, std::string& out) {
  out += "- ";
  out += fact.key;
  out += " [";
  out += scope_word(fact.scope);
  out += " \xC2\xB7 rev " + std::to_string(fact.revision) + " \xC2\xB7 ";
  format_fact_age(now_seconds(), fact.at, out);
  out += " \xC2\xB7 source ";
  neutralise_memory_tags(fact.source, out);
  if (fact.stamp && source_file_stamp(fact.source, hub.project_root) != fact.stamp)
    out += ", changed since";
  out += "]: ";
  neutralise_memory_tags(fact.text, out);
  out += '\n';
}

std::string search_memory(MemoryHub& hub, std::string_view query, const std::string* key) {
  std::string text;
  bool reloaded = false;
  {
    std::lock_guard guard(hub.mutex);
    reloaded = reload_memory_if_changed(hub.stores[kProjectScope], kProjectScope);
    reloaded = reload_memory_if_changed(hub.stores[kGlobalScope], kGlobalScope) || reloaded;
    std::string_view typed = key ? platform::trim_unicode_space(*key) : std::string_view();
    if (!typed.empty()) {
      std::string k(typed);
      for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      const MemoryFact* found = nullptr;
      for (const MemoryStore& store : hub.stores) {
        for (const MemoryFact& f : store.facts)
          if (f.key == k) found = &f;
        if (found) break;
      }
      if (!found) {
        text = "no fact `" + k + "`";
      } else if (found->deleted) {
        text = "`" + k + "` was deleted from the " + std::string(scope_word(found->scope)) +
               " memory (revision " + std::to_string(found->revision) + ")";
      } else {
        format_memory_fact_line(hub, *found, text);
      }
    } else {
      auto matches = memory_matches(hub, memory_query_words(query));
      if (matches.empty()) {
        text = "no fact matches; the memory holds " +
               std::to_string(live_fact_count(hub.stores[kProjectScope].facts) +
                              live_fact_count(hub.stores[kGlobalScope].facts));
      } else {
        for (std::size_t i = 0; i < matches.size() && i < 10; ++i)
          format_memory_fact_line(hub, *matches[i].fact, text);
        if (matches.size() > 10)
          text += "\xE2\x80\xA6 " + std::to_string(matches.size() - 10) +
                  " more match: narrow the query\n";
      }
    }
  }
  if (reloaded) notify_memory_changed(hub);
  return text;
}

}  // namespace vx::core::memory
