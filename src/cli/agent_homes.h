// What the run setup and the account lists read from the homes of the outside agent programs
// (Claude Code, Codex). The Claude Code slots are in cli/claude_home; the Codex profiles and
// the codex-auth registry are not kept by this build yet, so their lists are empty here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/claude_home/registry.h"
#include "core/auth.h"
#include "core/context_window.h"
#include "platform/env.h"

namespace vx::cli {

// A variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> env_nonempty(const platform::EnvLookup& env,
                                                      std::string_view name);

// The version of `claude` last reported in this process; none until a bridge reports one.
[[nodiscard]] std::optional<std::string> claude_program_version();

// CODEX_HOME when set and not empty, else `.codex` in HOME; none without either.
[[nodiscard]] std::optional<std::filesystem::path> default_codex_home(
    const platform::EnvLookup& env);
// Whether a Codex home's `auth.json` holds tokens or an OPENAI_API_KEY.
[[nodiscard]] bool codex_home_signed_in(const std::filesystem::path& home);
// The identity of the home's sign-in (from its id token), else "signed in"; none when the
// home holds no sign-in. Only the default home (the account `codex`) is known here.
[[nodiscard]] std::optional<std::string> codex_signin_label(const platform::EnvLookup& env,
                                                            std::string_view account);

// The Codex sign-in file of a `codex` account: `auth.json` in the default Codex home for the
// bare account; none for an alias (its profile or codex-auth entry is not known here) and
// without a home.
[[nodiscard]] std::optional<std::filesystem::path> find_codex_auth_file(
    const platform::EnvLookup& env, const core::AccountAddress& address);
// The tokens of a Codex sign-in file's text: access, refresh and id token and the account id;
// the expiry is the access token's `exp` claim (0 when it has none), the base ChatGPT's Codex
// backend. None without an access token.
[[nodiscard]] std::optional<core::OAuthCredential> read_codex_tokens(std::string_view text);
// The sign-in the account's Codex file holds, or none.
[[nodiscard]] std::optional<core::OAuthCredential> codex_home_credential(
    const platform::EnvLookup& env, const core::AccountAddress& address);
// The whole text of a Codex sign-in file (read whole, at most 4 MiB); none when unreadable.
[[nodiscard]] std::optional<std::string> read_codex_auth_text(const std::filesystem::path& path);
// The file's text with new `tokens` (id, access and refresh token, account id) and
// `last_refresh` (`now_ms` as an RFC 3339 time in UTC); every other member kept as it was.
// None when the text is not a JSON object.
[[nodiscard]] std::optional<std::string> renew_codex_tokens_text(
    std::string_view text, const core::OAuthCredential& renewed, uint64_t now_ms);
// Replaces the sign-in file atomically, private to the person (0600).
[[nodiscard]] std::expected<void, std::string> write_codex_sign_in_file(
    const std::filesystem::path& path, std::string_view text);

// The two top-level values of a Codex home's `config.toml` the context window reads; each
// absent when the file, the key or a whole number is missing.
[[nodiscard]] core::CodexWindowConfig read_codex_config(const std::filesystem::path& home);

struct CodexProfile {
  std::optional<std::string> alias;
  uint32_t number = 0;
  bool held = false;
  std::filesystem::path home;
};
[[nodiscard]] std::vector<CodexProfile> read_codex_profiles(const platform::EnvLookup& env);

struct CodexAuthAccount {
  std::string key;
  std::string email;
  std::string plan;
  std::optional<std::string> alias;
  uint32_t number = 0;
  bool active = false;
};
[[nodiscard]] std::vector<CodexAuthAccount> read_codex_auth_registry(
    const platform::EnvLookup& env);

// The model names listed in a Codex home's `models_cache.json` (`models[].slug`, else
// `models[].id`); empty when unreadable.
[[nodiscard]] std::vector<std::string> codex_models_of_home(const std::filesystem::path& home);

}  // namespace vx::cli
