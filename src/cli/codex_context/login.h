// `login` and `logout` of `codex` accounts: the person's own home signs in through the Codex
// CLI itself; an aliased account signs in through a private staging home and the sign-in is
// filed where its e-mail belongs (a zendro profile, a codex-auth account, or a new profile).
// Every message goes to the login console; a failure's message is written before it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/codex_context/profiles.h"
#include "cli/login/common.h"
#include "cli/login/console.h"
#include "platform/env.h"

namespace vx::cli {

// Status 0 with the signed-in account, or 1.
[[nodiscard]] LoginOutcome codex_login(const platform::EnvLookup& env,
                                       const core::AccountAddress& account, LoginConsole& out);
// 0 or 1.
[[nodiscard]] int codex_logout(const platform::EnvLookup& env, const core::AccountAddress& account,
                               LoginConsole& out);

// Runs `codex login` for one home on the person's terminal; asks browser or device code when
// standard input is a terminal. The error sentence when it did not succeed.
[[nodiscard]] std::optional<std::string> run_codex_login(const platform::EnvLookup& env,
                                                         const std::filesystem::path& home,
                                                         LoginConsole& out);

struct SignInOwner {
  struct Profile {
    uint32_t number = 0;
  };
  struct Registry {
    CodexAuthAccount account;
  };
  struct NewProfile {
    std::optional<std::string> alias;
  };
  struct Ambiguous {
    std::string text;
  };
  std::variant<Profile, Registry, NewProfile, Ambiguous> owner;
};
// Where a new sign-in with this e-mail belongs (e-mails compared ignoring ASCII case).
[[nodiscard]] SignInOwner classify_codex_sign_in(const platform::EnvLookup& env,
                                                 const core::AccountAddress& account,
                                                 std::string_view email);

// The first non-empty line of a child's standard error then output, escape sequences and
// control characters removed.
[[nodiscard]] std::string first_output_line(std::string_view err, std::string_view out);

}  // namespace vx::cli
