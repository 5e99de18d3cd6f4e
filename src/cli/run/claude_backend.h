// The Claude Code backend of a run: the `claude` program and its home, the work directory,
// the version note and the sign-in failures handed down by a parent process.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ai/backend.h"
#include "core/accounts/balance_query.h"
#include "core/claude_code/child.h"
#include "platform/env.h"

namespace vx::cli {

// The `claude` program to start: the configured one, found on PATH when it is a bare name.
[[nodiscard]] std::string claude_program_path(const platform::EnvLookup& env);

// The Claude Code settings of an account: program, home, work directory, version note.
[[nodiscard]] core::claude_code::ClaudeSettings claude_code_settings(
    const std::string& account, const std::string& model, const platform::EnvLookup& env);
// A slot account (`claude-code/ALIAS`) runs in the slot's own configuration directory.
void apply_claude_slot(core::claude_code::ClaudeSettings& s, const std::string& account,
                       const platform::EnvLookup& env);
// Why a slot account cannot run now (no such slot, or one never signed in here); none for
// a usable one and for the person's own home.
[[nodiscard]] std::optional<std::string> check_claude_account_usable(
    const std::string& account, const platform::EnvLookup& env);

[[nodiscard]] std::expected<std::unique_ptr<ai::BackendRecord>, std::string>
open_claude_code_backend(const std::string& account, const std::string& model,
                         const platform::EnvLookup& env);

// The plan usage of a Claude Code account, asked of its `claude`.
[[nodiscard]] core::BalanceOutcome claude_code_balance(const std::string& account,
                                                       const platform::EnvLookup& env);

}  // namespace vx::cli
