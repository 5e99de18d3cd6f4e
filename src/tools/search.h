// The parallel file search behind grep (and the reference search of symbol):
// a project walk filtered by a glob, each file read a piece at a time and its
// matching lines collected in walk order up to a limit. Past the walk's first
// few files up to four threads take the tree's directories and runs of files
// from one queue, with the same result as one thread would give; the
// candidates of a search through the code index are read in consecutive
// batches by the same number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/toolset/types.h"
#include "tools/args.h"
#include "tools/search_records.h"

namespace re2 {
class RE2;
}

namespace vx::tools {

struct ToolContext;

// A compiled grep pattern: all occurrences of a plain case-sensitive literal,
// or a regular expression tested line by line behind a literal prefilter.
// Not thread-safe; each worker builds its own.
class Matcher {
 public:
  ~Matcher();
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  // The engine's error text when the pattern does not compile.
  [[nodiscard]] static std::expected<Matcher, std::string> build(std::string_view pattern,
                                                                 bool ignore_case);
  // The next position at or after `from` and where the search after it
  // resumes, or none.
  std::optional<std::pair<size_t, size_t>> next(std::string_view text, size_t from) const;
  // Where in `line` (a matching line) the match starts: `hint` (the place
  // next() gave, from the line's start) for a literal or a line short enough
  // to be shown whole, else where the expression matches first.
  size_t locate(std::string_view line, size_t hint) const;
  // Whether a match can hold a line break (a literal with one in it): such a
  // search needs the whole text at once.
  bool crosses_lines() const { return is_literal_ && literal_.find('\n') != std::string::npos; }

 private:
  Matcher() = default;
  std::string literal_;
  size_t rare_at_ = 0;  // the literal's byte looked for first
  bool is_literal_ = false;
  std::unique_ptr<re2::RE2> re_;
  std::optional<std::vector<std::string>> prefilter_;
};

// Files searched in order by a few threads: batches are taken as they are
// published, each batch keeps its own matches, and the caller joins them in
// batch order, so the result is the one a single thread would give. A batch
// is left, in part or whole, once the matches of the batches before it and
// its own reach `want`: none of its later files can then reach the result.
class OrderedSearch {
 public:
  struct File {
    std::string full, rel;
    bool regular = false;  // listed by the walk as a regular file
  };
  // One entry per file reached, in order: the size of `matches` after it, or
  // kUnread when it was not a readable text file. Files past the entries
  // were not reached.
  static constexpr size_t kUnread = SIZE_MAX;
  struct Batch {
    std::vector<File> files;
    std::vector<SearchMatch> matches;  // or, with as_lines, lines
    MatchLines lines;
    std::vector<size_t> ends;
    uint64_t searched = 0;
    std::atomic<uint64_t> found{0};
    size_t size() const { return matches.size() + lines.size(); }  // one of them is empty
    // Moves matches [from, to) into `result` up to `limit` in all; false,
    // with limit_hit set, when the limit left some out.
    bool take(SearchResult& result, size_t from, size_t to, uint64_t limit);
  };

  // `threads` start at once; the thread calling finish() helps them too.
  // `cancel`, when set, ends the search soon, its batches cut short.
  OrderedSearch(std::string_view pattern, bool ignore_case, uint64_t want, unsigned threads,
                bool as_lines = false, const std::atomic<bool>* cancel = nullptr);
  ~OrderedSearch();
  OrderedSearch(const OrderedSearch&) = delete;
  OrderedSearch& operator=(const OrderedSearch&) = delete;

  void publish(std::vector<File> files);
  // The matches found so far in every published batch.
  [[nodiscard]] uint64_t found() const;
  // No batch comes after this: searches what is left and waits for the threads.
  void finish();
  // Room in `result` for the matches of every batch, `limit` at most; after finish().
  void reserve_join(SearchResult& result, uint64_t limit) const;
  // The batches in publishing order; read them only after finish().
  [[nodiscard]] std::vector<std::unique_ptr<Batch>>& batches();

  // Threads for a search of `files` files taken `batch` at a time: at most one
  // a batch, the core count and four.
  [[nodiscard]] static unsigned default_threads(size_t files, size_t batch);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

[[nodiscard]] std::expected<SearchResult, std::string> search_parallel(const std::string& root,
                                                                       std::string_view pattern,
                                                                       const SearchOptions& options,
                                                                       unsigned workers = 0);

// What a search thread is about to take up, or has just finished: in a search
// of the tree, a directory to list (its path from the root, ending in '/', or
// empty for the walk's own) or a run of files (its first file's path); in an
// OrderedSearch, a batch (its first file's path). Called
// outside the search's locks, so that a test can hold one thread back until
// another is done and so fix the order in which the threads' work ends; never
// set by the program. Null takes it away.
using SearchStepHook = void (*)(bool finished, std::string_view what);
void set_search_step_for_tests(SearchStepHook hook);

// The grep and find tools.
core::ToolOutput tool_grep(const ToolContext& ctx, const ToolArgs& args);
core::ToolOutput tool_grep_find(const ToolContext& ctx, const ToolArgs& args);

}  // namespace vx::tools
