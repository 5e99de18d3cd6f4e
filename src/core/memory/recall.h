// Finding facts by words: the query words of a text, matching a word against a fact's sorted
// word lists, the one scoring and order shared by `memory_search` and the turn's recall, and
// the fact line the model reads, with every memory tag in it broken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/store.h"

namespace vx::core::memory {

inline constexpr std::size_t kMostQueryWords = 64;

// At most 64 distinct lower-case words of three characters or more, stop words left out, in
// the order they first appear.
[[nodiscard]] std::vector<std::string> memory_query_words(std::string_view text);
void add_query_word(std::vector<std::string>& words, std::string word);

// Whether a query word matches a list: equal, a word of 4+ characters that begins a longer
// listed word, or a listed word of 4+ characters that begins the query word.
[[nodiscard]] bool word_list_matches(const WordList& list, std::string_view word);

// 3 for each word among the key words, else 1 among the body words.
[[nodiscard]] std::uint32_t memory_fact_score(const MemoryFact& fact,
                                              const std::vector<std::string>& words);

struct MemoryMatch {
  std::uint32_t score = 0;
  const MemoryFact* fact = nullptr;
};

// The live facts of both stores that score above 0 (every live fact when there are no words),
// best first: score, project before global, newer first, then store order. The caller holds
// the hub's mutex while it uses the result.
[[nodiscard]] std::vector<MemoryMatch> memory_matches(const MemoryHub& hub,
                                                      const std::vector<std::string>& words);

void format_fact_age(std::int64_t now, std::int64_t at, std::string& out);
// "2026-01-02 03:04 UTC": the minute of a time in seconds since 1970.
[[nodiscard]] std::string format_utc_minute(std::int64_t at);
void neutralise_memory_tags(std::string_view text, std::string& out);
// "- key [scope · rev N · age · source S, changed since]: text" and a line feed.
void format_memory_fact_line(const MemoryHub& hub, const MemoryFact& fact, std::string& out);

// The `memory_search` answer: by key when one is given (not blank), else by the query's words.
[[nodiscard]] std::string search_memory(MemoryHub& hub, std::string_view query,
                                        const std::string* key);

}  // namespace vx::core::memory
