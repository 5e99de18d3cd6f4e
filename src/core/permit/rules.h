// The person's rule files (permissions.toml): the rule syntax tool(pattern),
// the line-oriented TOML subset they are written in, the loading of the
// personal and the project file into the session's rules, and the listing of
// the loaded rules. A project file only narrows: its allow rules never apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

// One item of a rule file as the tokenizer reads it; positions are byte
// offsets into the text.
struct RuleFileItem {
  enum class Kind : uint8_t { Header, Key, Unparsed };
  Kind kind = Kind::Unparsed;
  std::size_t start = 0;  // where the line's first token begins
  std::size_t end = 0;    // after the line (its line break included)
  std::size_t line = 1;
  // Header: the path of a [project."PATH"] header, none for any other section.
  std::optional<std::string> project;
  // Key.
  std::string key;
  bool is_array = false;
  std::string value;                // a string value
  std::vector<std::string> items;   // an array's strings
  std::size_t array_open = 0;       // position of '['
  std::size_t array_close = 0;      // position of ']'
  std::size_t after_last_item = 0;  // after the last item's closing quote
};

[[nodiscard]] std::vector<RuleFileItem> read_rule_file_items(std::string_view text);

// A text as a TOML basic string, quotes included.
[[nodiscard]] std::string toml_quote(std::string_view text);

[[nodiscard]] std::optional<PermissionRule> parse_permission_rule(std::string_view text,
                                                                  RuleScope scope);

// Reads one file's text into rules. label names the file in notices.
void parse_rule_file(std::string_view text, RuleScope scope, std::string_view label,
                     std::string_view project_root, PermitRules& rules);
// Reads and parses a file; a missing, unreadable or non-UTF-8 file leaves
// rules unchanged without a notice.
void read_rule_file(const std::string& path, RuleScope scope, std::string_view label,
                    std::string_view project_root, PermitRules& rules);

// Brings the session's rules up to date; returns the effective mode.
PermissionMode load_permission_files(PermitState& state);

[[nodiscard]] std::string rules_listing(const PermitRules& rules);

// The checker domains a project may leave unchecked, in their fixed order.
[[nodiscard]] std::string_view checker_domain_name(int index);
[[nodiscard]] std::optional<int> checker_domain_index(std::string_view name);

inline constexpr const char* kProjectRulesLabel = ".vexmoor/permissions.toml";
// The most a permission file may hold: hand-written and granted rules.
inline constexpr std::size_t kRuleFileBytes = std::size_t{4} << 20;

}  // namespace vx::core::permit
