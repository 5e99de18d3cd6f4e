// The transcript's functions that layers below the turn call: declared here,
// in a header with no source file of its own, so that no module below
// includes the turn's module (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

// A refused key for this account.
[[nodiscard]] bool is_auth_refusal(std::string_view text, std::string_view account);
[[nodiscard]] bool is_claude_provider(std::string_view provider);

// Where Claude's limit resets are used, told after a usage limit and by /usage.
inline constexpr std::string_view kClaudeResetsHint =
    "Claude's limit resets, where the plan holds them, are used at "
    "https://claude.ai → Settings → Usage — Enter on ↺ in the sidebar opens it";

}  // namespace vx::tui
