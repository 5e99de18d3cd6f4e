// What the run setup and the account lists read from the homes of the outside agent programs
// (Claude Code, Codex). Small for now: the person's own homes only. Account slots, zendro
// profiles and the codex-auth registry are kept by their bridges, which are not part of this
// build yet, so their lists are empty here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace vx::cli {

// A variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> env_nonempty(const platform::EnvLookup& env,
                                                      std::string_view name);

// The e-mail signed in to the person's own Claude home: `.claude.json` in CLAUDE_CONFIG_DIR
// when set and not empty, else in HOME; its `oauthAccount.emailAddress`. None when unreadable.
[[nodiscard]] std::optional<std::string> claude_home_email(const platform::EnvLookup& env);

// An account slot of Claude Code.
struct ClaudeSlot {
  std::string email;
  std::optional<std::string> alias;
  std::optional<std::filesystem::path> profile_dir;
  uint32_t number = 0;
};
[[nodiscard]] std::vector<ClaudeSlot> list_claude_slots(const platform::EnvLookup& env);
// Whether the slot's profile directory holds a signed-in `.claude.json`.
[[nodiscard]] bool claude_slot_signed_in(const ClaudeSlot& slot);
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
