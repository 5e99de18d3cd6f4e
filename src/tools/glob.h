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
// No glob: true; a glob with '/' against the whole path, else against the
// path's last segment.
bool glob_matches_path(const std::optional<std::string>& glob, std::string_view path);

}  // namespace vx::tools
