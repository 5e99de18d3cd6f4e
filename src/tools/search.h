// The parallel file search behind grep (and the reference search of symbol):
// a project walk filtered by a glob, each file read whole and its matching
// lines collected in walk order up to a limit. Trees of more than 256 files
// are cut into consecutive chunks searched by up to four threads, with the
// same result as one thread would give.
#pragma once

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

namespace re2 {
class RE2;
}

namespace vx::tools {

struct ToolContext;

struct SearchOptions {
  std::optional<std::string> glob;
  uint64_t limit = 100;
  bool ignore_case = false;
  bool git_files = true;
};

struct SearchMatch {
  std::string path;
  std::string text;  // without the line break, at most 512 bytes
  uint64_t line = 0;
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

struct SearchResult {
  std::vector<SearchMatch> matches;
  uint64_t files = 0;  // read and searched
  bool limit_hit = false;
};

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

 private:
  Matcher() = default;
  std::string literal_;
  bool is_literal_ = false;
  std::unique_ptr<re2::RE2> re_;
  std::optional<std::vector<std::string>> prefilter_;
};

// Appends the file's matching lines; true when the limit stopped it.
bool search_files(const Matcher& matcher, std::string_view text, std::string_view relative_path,
                  uint64_t limit, std::vector<SearchMatch>& matches);

[[nodiscard]] std::expected<SearchResult, std::string> search_parallel(const std::string& root,
                                                                       std::string_view pattern,
                                                                       const SearchOptions& options,
                                                                       unsigned workers = 0);

// The grep and find tools.
core::ToolOutput tool_grep(const ToolContext& ctx, const ToolArgs& args);
core::ToolOutput tool_grep_find(const ToolContext& ctx, const ToolArgs& args);

}  // namespace vx::tools
