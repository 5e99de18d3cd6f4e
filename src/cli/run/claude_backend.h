// The Claude Code backend of a run: the `claude` program and its home, the work directory,
// the version note and the sign-in failures handed down by a parent process.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "ai/backend.h"
#include "core/balance_query.h"
#include "core/claude_code/child.h"
#include "platform/env.h"

namespace vx::cli {

// The Claude Code settings of an account: program, home, work directory, version note.
[[nodiscard]] core::claude_code::ClaudeSettings claude_code_settings(
    const std::string& account, const std::string& model, const platform::EnvLookup& env);

[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string>
open_claude_code_backend(const std::string& account, const std::string& model,
                         const platform::EnvLookup& env);

// Waits, at most `within`, for the context windows learned from results to be written: the
// writers are detached threads, and a program ending under them would lose the window.
void finish_claude_window_writes(std::chrono::milliseconds within);

// The plan usage of a Claude Code account, asked of its `claude`.
[[nodiscard]] core::BalanceOutcome claude_code_balance(const std::string& account,
                                                       const platform::EnvLookup& env);

}  // namespace vx::cli
