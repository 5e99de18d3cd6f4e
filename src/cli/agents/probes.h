// What `doctor` learns of the person's own outside agent programs without starting a model:
// the Claude Code program (found, its version, who is signed in) and whether `agy` is found.
// The maker's latest version is not asked by this build yet.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider_failure.h"
#include "core/accounts/account.h"
#include "core/claude_code/turn.h"
#include "platform/env.h"

namespace vx::cli {

struct ClaudeCodeReport {
  std::string account;  // provider[/alias]
  std::string program;  // as configured
  bool pinned = false;  // named by the claude_code_program setting
  std::optional<std::string> found;
  std::optional<std::string> canonical;
  std::vector<std::string> rollback;  // version names beside the canonical path, rising
  std::string rollback_dir;
  std::string version;  // the version, or the error text when !version_ok
  bool version_ok = false;
  std::optional<std::string> slot_email;
  std::optional<core::claude_code::InitAccount> account_answer;
  size_t model_count = 0;
  std::optional<ai::ProviderFailure> handshake_failure;
  std::vector<std::string> keys;  // provider keys set aside
  bool latest_asked = false;
  // With --latest: the release site's "latest" and "stable" versions, or why they are not known.
  std::string latest, stable;
  std::optional<std::string> latest_error;
};

// Where Claude Code's releases are published: VEXMOOR_CLAUDE_RELEASES, else the maker's site.
[[nodiscard]] std::string claude_release_site(const platform::EnvLookup& env);
// The version the release site names for `channel` ("latest" or "stable"), or the error text.
[[nodiscard]] std::expected<std::string, std::string> query_claude_release(
    std::string_view site, std::string_view channel);

// Gathers the report; the text of an account that cannot be used. Runs `claude --version`
// and one `initialize` exchange with the account's environment.
[[nodiscard]] std::expected<ClaudeCodeReport, std::string> doctor_claude_code_probe(
    const platform::EnvLookup& env, const core::AccountAddress& address, bool latest);
// The report's lines; the status is the verdict's (0 ok, 1 something to do, 4 a sign-in).
[[nodiscard]] int print_claude_code_report(const ClaudeCodeReport& report, std::string& out);
// Whether `agy` is found, starting nothing: 0 found, 1 missing.
[[nodiscard]] int doctor_antigravity(const platform::EnvLookup& env, std::string& out);

}  // namespace vx::cli
