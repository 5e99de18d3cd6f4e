// The plan usage of a Claude Code account, asked of a short-lived `claude` child
// (`get_usage`), for `auth balance` and the accounts views.
#pragma once

#include <chrono>

#include "ai/money/balance_readers.h"
#include "core/claude_code/child.h"

namespace vx::core::claude_code {

// `token_sign_in`: the child is signed in by CLAUDE_CODE_OAUTH_TOKEN rather than a home.
[[nodiscard]] ClaudeResult<ai::BalanceReport> query_claude_usage(
    const ClaudeSettings& settings, bool token_sign_in,
    std::chrono::nanoseconds silence = std::chrono::seconds(20));

}  // namespace vx::core::claude_code
