// What `doctor` learns of the person's own outside agent programs without starting a model:
// the Claude Code program (found, its version, who is signed in) and whether `agy` is found.
// Small for now: the account slots, the versions to roll back to and the maker's latest
// version belong to the Claude Code bridge, which is not in this build yet.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/account.h"
#include "platform/env.h"

namespace vx::cli {

struct ClaudeCodeReport {
  std::string account;                   // provider[/alias]
  std::string program;                   // the path found
  std::optional<std::string> version;    // first line of `--version`, none when it failed
  std::optional<std::string> signed_in;  // the e-mail of the home, when known
  bool latest_asked = false;
};

// The program of the account's slot (only the person's own home is known here); an error
// sentence when the program is not found. Runs `claude --version` with a short deadline.
[[nodiscard]] std::expected<ClaudeCodeReport, std::string> doctor_claude_code_probe(
    const platform::EnvLookup& env, const core::AccountAddress& address, bool latest);
// The report's lines; the status is 0.
[[nodiscard]] int print_claude_code_report(const ClaudeCodeReport& report, std::string& out);
// Whether `agy` is found, starting nothing: 0 found, 1 missing.
[[nodiscard]] int doctor_antigravity(const platform::EnvLookup& env, std::string& out);

}  // namespace vx::cli
