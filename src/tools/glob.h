// Two small pattern engines of the search tools: the literals a grep pattern
// requires (read without compiling it, conservatively), and shell-style globs
// over '/'-separated relative paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tools {

// Nothing required (Any), a byte string every match contains (Literal), all
// of the children (All) or at least one of them (AnyOf).
struct LiteralPlan {
  enum class Kind { Any, Literal, All, AnyOf };
  Kind kind = Kind::Any;
  std::string literal;
  std::vector<LiteralPlan> children;
  friend bool operator==(const LiteralPlan&, const LiteralPlan&) = default;
};

// True when the pattern holds none of \.^$*+?()[]{}|.
bool is_plain_literal(std::string_view pattern);
LiteralPlan compile_search_pattern(std::string_view pattern);
// At most 8 byte strings of 3 bytes or more, one of which every matching line
// contains; none when no such list follows from the plan.
std::optional<std::vector<std::string>> prefilter_literals(const LiteralPlan& plan);

// Shell-style glob over '/'-separated segments: * ? [..] within a segment,
// "**" for any number of whole segments. Allocates nothing.
bool glob_match(std::string_view pattern, std::string_view path);
// The globs that braces stand for, as the shell and rg expand them:
// "*.{txt,md}" is "*.txt" and "*.md"; braces nest, "\{" is a brace itself, and
// one without its '}' is an ordinary character. None past this many globs.
inline constexpr size_t kMostGlobAlternatives = 256;
std::optional<std::vector<std::string>> expand_glob_braces(std::string_view glob);
// Whether a '{' outside a character class, not escaped, never meets its '}'.
bool glob_has_unclosed_brace(std::string_view glob);
// No glob: true; else whether one of the globs its braces stand for matches:
// a glob with '/' against the whole path, else against the path's last
// segment. (The ignore rules have no braces: git reads them as they are.)
bool glob_matches_path(const std::optional<std::string>& glob, std::string_view path);

}  // namespace vx::tools
