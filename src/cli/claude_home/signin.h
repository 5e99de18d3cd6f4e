// Signing a Claude Code slot in with `claude auth login` in a fresh private directory, proving
// it with a short probe, and only then binding it to an alias; signing a slot out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/claude_home/registry.h"
#include "cli/login/console.h"
#include "core/accounts/account.h"
#include "core/claude_code/models.h"
#include "platform/env.h"

namespace vx::cli {

struct SlotSignInOutcome {
  bool failed = false;
  std::optional<core::AccountAddress> account;
  std::optional<std::vector<core::ClaudeModel>> models;
};

// The alias the signed-in e-mail goes to, or the several-aliases message.
[[nodiscard]] std::expected<std::string, std::string> choose_slot_alias(
    const std::vector<ClaudeSlotRecord>& records, const std::optional<std::string>& requested,
    std::string_view email);
[[nodiscard]] bool slot_records_equal(const ClaudeSlotRecord& a, const ClaudeSlotRecord& b);

[[nodiscard]] SlotSignInOutcome sign_in_claude_slot(const platform::EnvLookup& env,
                                                    LoginConsole& out,
                                                    const std::optional<std::string>& name);
// True when it failed.
[[nodiscard]] bool sign_out_claude_slot(const platform::EnvLookup& env, LoginConsole& out,
                                        const core::AccountAddress& address);

}  // namespace vx::cli
