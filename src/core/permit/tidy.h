// Tidying an allow list of a permissions.toml: sleeps of any length made one
// rule, repeats dropped, and bash rules that a kept rule already covers
// dropped; the file rewritten in place, comments and layout kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/types.h"

namespace vx::core::permit {

// The glob `wide` (`*` any run; a trailing " *" may also match nothing)
// matches the text `narrow`.
[[nodiscard]] bool glob_covers(std::string_view wide, std::string_view narrow);

// The kept items in file order.
[[nodiscard]] std::vector<std::string> tidy_allow_list(const std::vector<std::string>& items,
                                                       RuleScope scope);

struct TidyFile {
  std::string path;
  std::string_view label;                   // how the report names the file
  std::optional<std::string> project;       // the [project."PATH"] section; none: top level
  RuleScope scope = RuleScope::Project;
  std::chrono::seconds lock_wait = std::chrono::seconds(10);  // for the writers' lock
};

// One file's report block: "LABEL: nothing to tidy", "LABEL: not changed:
// WHY", or "LABEL: written" (apply) / "LABEL: proposed" with its "  - " and
// "  + " lines. Applying takes the writers' lock and writes atomically; a list
// with a comment line inside is left alone.
[[nodiscard]] std::string tidy_rule_file(const TidyFile& file, bool apply);

}  // namespace vx::core::permit
