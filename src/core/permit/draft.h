// The note for a shell command that writes a file outside the project: where
// such a draft belongs instead, and when it can be stated, the rule that would
// allow this very write.
#pragma once

#include <optional>
#include <string>

#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

[[nodiscard]] std::optional<std::string> draft_note(PermitState& state, const ToolCallView& call);

}  // namespace vx::core::permit
