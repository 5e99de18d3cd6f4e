// The Claude Code slot store: private configuration directories of `claude`, one per
// sign-in, named in `accounts.json` under `accounts.lock`, with the older layouts picked up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/accounts/account.h"
#include "platform/env.h"
#include "platform/unique_fd.h"

namespace vx::cli {

struct ClaudeSlotRecord {
  std::string alias;
  std::string email;
  std::optional<std::string> profile;  // relative to the store
  std::optional<std::string> source;   // "own:NAME" or "legacy:DIR:N"
  uint32_t number = 0;
};

struct ClaudeSlotRegistry {
  std::vector<ClaudeSlotRecord> records;
  std::set<std::string> tombstones;
};

// The resolved view of a record.
struct ClaudeSlot {
  std::string email;
  std::string alias;
  std::optional<std::filesystem::path> profile_dir;
  uint32_t number = 0;
};

inline constexpr std::string_view kNoDataDir = "no data directory: HOME is not set";
inline constexpr std::string_view kInvalidRegistry = "invalid Claude accounts registry";

[[nodiscard]] std::optional<std::filesystem::path> claude_slot_store_dir(
    const platform::EnvLookup& env);
[[nodiscard]] std::expected<void, std::string> ensure_slot_store_dir(
    const std::filesystem::path& dir);
[[nodiscard]] bool path_has_symlink(const std::filesystem::path& path);
[[nodiscard]] std::expected<platform::UniqueFd, std::string> lock_slot_registry(
    const std::filesystem::path& store);
// `broken`, when given, receives the file a failed read could not use (none when the
// failure is no file's).
[[nodiscard]] std::expected<ClaudeSlotRegistry, std::string> load_slot_registry(
    const platform::EnvLookup& env, std::filesystem::path* broken = nullptr);
[[nodiscard]] std::string write_slot_registry(const ClaudeSlotRegistry& registry);
// Stores `after` in the store's `accounts.json` (0600), then removes each `.profiles`
// directory that `before` named and `after` does not: a dropped sign-in would keep its
// refresh token there. Only those: a directory no record names may be another process's
// sign-in still in progress.
[[nodiscard]] std::expected<void, std::string> store_slot_registry(
    const std::filesystem::path& store, const ClaudeSlotRegistry& before,
    const ClaudeSlotRegistry& after);

// The found record's index, none, or the ambiguity message.
using SlotLookup = std::variant<std::monostate, size_t, std::string>;
[[nodiscard]] SlotLookup lookup_slot_record(const std::vector<ClaudeSlotRecord>& records,
                                            std::string_view text);
[[nodiscard]] std::vector<ClaudeSlot> resolve_claude_slots(
    const std::vector<ClaudeSlotRecord>& records, const platform::EnvLookup& env);
[[nodiscard]] std::vector<ClaudeSlot> list_claude_slots(const platform::EnvLookup& env);
// The sentence naming the file that keeps the slots from being read; none when they read.
[[nodiscard]] std::optional<std::string> slot_registry_problem(const platform::EnvLookup& env);
[[nodiscard]] std::optional<ClaudeSlot> find_claude_slot(const platform::EnvLookup& env,
                                                         const core::AccountAddress& address);
[[nodiscard]] bool claude_slot_signed_in(const ClaudeSlot& slot);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_claude_home_email(
    const std::filesystem::path& dir);
[[nodiscard]] std::optional<std::string> claude_home_email(const platform::EnvLookup& env);

[[nodiscard]] bool is_slot_name(std::string_view text);
[[nodiscard]] bool is_plain_email(std::string_view text);
[[nodiscard]] bool is_profile_text(std::string_view text);
[[nodiscard]] std::string derive_slot_alias(const std::vector<ClaudeSlotRecord>& records,
                                            std::string_view text);

}  // namespace vx::cli
