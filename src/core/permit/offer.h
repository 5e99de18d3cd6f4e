// The rule offered to the person for a call: as narrow as the call allows
// while still useful for the next calls of the same kind, never one that lets
// foreign code run freely.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/permit/types.h"

namespace vx::core::permit {

using SegmentIsFine = std::function<bool(std::string_view segment)>;

// tool is the rule name of the call; a Path subject holds the key path.
[[nodiscard]] std::optional<std::string> offer_rule_for_call(
    std::string_view tool, const CallSubject& subject, std::string_view project_root,
    const std::optional<std::string>& home_dir, const SegmentIsFine& segment_is_fine);

}  // namespace vx::core::permit
