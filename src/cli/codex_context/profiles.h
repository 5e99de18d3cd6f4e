// The stores that hold Codex sign-ins besides the person's own home: the zendro profile
// store (`profiles.json`, its lock directory, one home per profile), which this system reads
// and changes under the lock, and codex-auth's `registry.json`, which it only reads. Also
// how a `codex` account resolves to its home and its `auth.json` through them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/account.h"
#include "core/accounts/auth.h"
#include "platform/env.h"

namespace vx::cli {

struct CodexProfile {
  uint32_t number = 0;
  std::optional<std::string> alias;
  bool disabled = false;
};

struct CodexAuthAccount {
  std::string account_key;
  std::string email;
  std::optional<std::string> plan;
  std::optional<std::string> alias;
  uint64_t number = 0;  // 1-based place in `accounts`, skipped elements counted
  bool active = false;
};

// The profiles of `profiles.json` sorted by number (stable); failure when the text is not an
// object with an object `profiles`, or is malformed.
[[nodiscard]] std::expected<std::vector<CodexProfile>, std::string> parse_codex_profiles(
    std::string_view text);
// Empty without a store, an unreadable file or a failed parse.
[[nodiscard]] std::vector<CodexProfile> read_codex_profiles(const platform::EnvLookup& env);
// The profile an aliased account names: by alias, else by number; never for a bare account.
[[nodiscard]] std::optional<CodexProfile> find_codex_profile(const platform::EnvLookup& env,
                                                             const core::AccountAddress& account);
// The profile's alias, or its number; " (held)" when disabled.
struct ProfileLabel {
  std::string label;
  std::string suffix;
};
[[nodiscard]] ProfileLabel profile_label(const platform::EnvLookup& env, uint32_t number);

// The registry's accounts in file order; empty on any failure.
[[nodiscard]] std::vector<CodexAuthAccount> read_codex_auth_registry(
    const platform::EnvLookup& env);
[[nodiscard]] std::optional<CodexAuthAccount> find_codex_auth_account(
    const platform::EnvLookup& env, const core::AccountAddress& account);
// "codex/" and the account's alias, or "slot" and its number.
[[nodiscard]] std::string registry_account_name(const CodexAuthAccount& account);
[[nodiscard]] std::string profile_account_name(const CodexProfile& profile);

// The home an account stands for: the own home for the bare account and for a codex-auth
// account, the profile home for a profile; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> codex_home_for_account(
    const platform::EnvLookup& env, const core::AccountAddress& account);
// The `auth.json` holding the account's sign-in: a registry account that is not the active
// one has its stored copy beside the registry. Existence is not checked.
[[nodiscard]] std::optional<std::filesystem::path> find_codex_auth_file(
    const platform::EnvLookup& env, const core::AccountAddress& account);
[[nodiscard]] std::optional<core::OAuthCredential> codex_account_tokens(
    const platform::EnvLookup& env, const core::AccountAddress& account);
// The account's e-mail, or "signed in"; none when it holds no tokens.
[[nodiscard]] std::optional<std::string> codex_signin_label(const platform::EnvLookup& env,
                                                            std::string_view account);
// The e-mail of profile N's sign-in, only when it holds an "@".
[[nodiscard]] std::optional<std::string> profile_email(const platform::EnvLookup& env,
                                                       uint32_t number);

// The store's lock directory, held while the object lives. Move-only.
class ZendroLock {
 public:
  ZendroLock() = default;
  explicit ZendroLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ZendroLock(ZendroLock&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  ZendroLock& operator=(ZendroLock&&) = delete;
  ~ZendroLock() { release(); }
  void release();

 private:
  std::filesystem::path dir_;
};
// Waits up to 10 s for the lock; a lock left more than 30 s ago is taken over.
[[nodiscard]] std::expected<ZendroLock, std::string> lock_zendro_store(
    const std::filesystem::path& root);
// `profiles.json` whole; `{"profiles":{}}` when missing.
[[nodiscard]] std::expected<std::string, std::string> read_profiles_text(
    const std::filesystem::path& root);
// The text compacted, with member N of `profiles` dropped and, when given, put back last
// with `entry` as its raw value.
[[nodiscard]] std::expected<std::string, std::string> rewrite_profiles_text(
    std::string_view text, uint32_t number, std::optional<std::string_view> entry);
[[nodiscard]] std::optional<std::string> write_profiles_file(const std::filesystem::path& root,
                                                             std::string_view text);
// No profile N listed and no home N on disk.
[[nodiscard]] bool profile_number_free(const std::vector<CodexProfile>& profiles,
                                       const std::filesystem::path& root, uint32_t number);
// After profile N's `auth.json` is written: `updated_at` now, `awaiting_login` dropped.
[[nodiscard]] std::optional<std::string> finish_profile_sign_in(const platform::EnvLookup& env,
                                                                uint32_t number);
// Drops entry N, then its home.
[[nodiscard]] std::optional<std::string> remove_codex_profile(const platform::EnvLookup& env,
                                                              uint32_t number);

// Unix seconds with their fraction, for `added_at` and `updated_at`; 0 before 1970.
[[nodiscard]] double unix_seconds_now();

}  // namespace vx::cli
