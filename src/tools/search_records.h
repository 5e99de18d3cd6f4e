// The records of a file search: what grep is asked (SearchOptions) and what
// it found (SearchResult). A header of data only, so that the services a
// session hands to the tools can name them without the search itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"

namespace vx::tools {

struct SearchOptions {
  std::optional<std::string> glob;
  uint64_t limit = 100;
  bool ignore_case = false;
  // The matches as the grep tool shows them (SearchResult::lines) instead of
  // a row each (SearchResult::matches).
  bool as_lines = false;
  // The turn's cancel flag, looked at between files and every few MiB within one: once it is
  // set the search ends soon, its result cut short.
  const std::atomic<bool>* cancel = nullptr;
};

struct SearchMatch {
  std::string path;
  // Without the line break; of a longer line than 512 bytes, those around
  // the match, marked as cut.
  std::string text;
  uint64_t line = 0;
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

// Matches written as the grep tool shows them, "path:line:text\n" each, one
// after the other: a common word matches tens of thousands of lines, and a
// row with two strings of its own for each cost more than the search.
// The repeated-call print of the lines is made as they are made, on the
// worker's thread, so the joined output is printed without reading it again.
// Of any allocator: a search thread keeps its lines in room of its own.
template <class Alloc>
struct BasicMatchLines {
  template <class T>
  using Rebound = typename std::allocator_traits<Alloc>::template rebind_alloc<T>;

  std::basic_string<char, std::char_traits<char>, Rebound<char>> text;
  std::vector<size_t, Rebound<size_t>> ends;  // where each match's line ends in `text`
  core::LinePrint print;                      // of `text`
  // The print's sum after each line added (none for lines appended).
  std::vector<uint64_t, Rebound<uint64_t>> sums;
  // Lines another thread copies out while this one adds more: their places
  // move only under this lock, which that thread holds while it copies.
  std::mutex* move_guard = nullptr;

  BasicMatchLines() = default;
  explicit BasicMatchLines(const Alloc& alloc) : text(alloc), ends(alloc), sums(alloc) {}
  size_t size() const { return ends.size(); }
  // The line of a match, as a row of SearchMatch would hold it; the match
  // starts at `at` in the line.
  void add(std::string_view path, std::string_view line, uint64_t number, size_t at = 0);
  // Appends matches [from, to) of `other`, whose lines were all added. Reads
  // no more of `other` than those lines, so its owner may go on adding.
  template <class OtherAlloc>
  void append(const BasicMatchLines<OtherAlloc>& other, size_t from, size_t to);
  // Forgets the lines, keeping the room they took.
  void clear();
};

using MatchLines = BasicMatchLines<std::allocator<char>>;
// A search thread's lines, in the room the thread was given.
using PlacedMatchLines = BasicMatchLines<std::pmr::polymorphic_allocator<char>>;

struct SearchResult {
  std::vector<SearchMatch> matches;  // without SearchOptions::as_lines
  MatchLines lines;                  // with it
  uint64_t files = 0;                // read and searched
  bool limit_hit = false;
  // The size of `lines.text` escaped into a JSON string, where the search
  // worked it out (each run of lines sized by the thread that made it).
  std::optional<size_t> escaped;
  size_t found() const { return matches.size() + lines.size(); }
};

}  // namespace vx::tools
