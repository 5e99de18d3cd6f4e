// What the process knows about the models of Claude Code and Antigravity accounts, and which
// Claude Code accounts are signed out. Process-wide registries, each under its own mutex;
// the bridges fill them as the programs report, the pickers, the limits switch and the
// fallback chain read them. Small for now: the bridges that fill them are not in this build,
// so the registries stay empty unless a caller stores into them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

struct ClaudeModel {
  std::string value;  // passed as --model
  std::string display_name;
  std::string description;
  friend bool operator==(const ClaudeModel&, const ClaudeModel&) = default;
};
// An immutable list shared by reference; "the same list" is the same pointer.
using SharedClaudeModels = std::shared_ptr<const std::vector<ClaudeModel>>;

// The `models` array of the cache or of the program's answer; any flaw gives none.
[[nodiscard]] std::optional<std::vector<ClaudeModel>> parse_claude_model_list(std::string_view raw);

// The newest list the running program reported for the account (exact text), or none.
[[nodiscard]] SharedClaudeModels claude_models_for_account(std::string_view account);
void add_live_claude_models(std::string account, SharedClaudeModels models, uint64_t child_id);
void drop_live_claude_models(uint64_t child_id);

// The catalog registry, keyed by (configuration directory, account).
enum class ClaudeListState : uint8_t { Unknown, Pending, SettledNone, Settled };
struct ClaudeCatalogEntry {
  ClaudeListState state = ClaudeListState::Unknown;
  SharedClaudeModels models;  // Settled only
};
[[nodiscard]] ClaudeCatalogEntry catalog_claude_models(const std::filesystem::path& dir,
                                                       std::string_view account);
// Gives the key this list (none: settled without a list), appending an entry when needed.
void catalog_set_claude_models(const std::filesystem::path& dir, std::string_view account,
                               SharedClaudeModels models);
// Records a freshly learned list, or its absence, for the account: the live lists forget
// it, the catalogue and the cache file (with a directory) take it.
void store_claude_models(const std::optional<std::filesystem::path>& dir,
                         const std::string& account,
                         const std::optional<std::vector<ClaudeModel>>& models);
// Appends a pending entry unless the key has one; true when it appended.
bool catalog_add_pending(const std::filesystem::path& dir, std::string_view account);
// Drops the key's entry while it is still pending (its reader could not start).
void catalog_drop_pending(const std::filesystem::path& dir, std::string_view account);
// Fills a pending entry (or settles it without a list); an entry already holding a list or
// settled is left alone, as is a key without an entry. True when it stored.
bool catalog_fill_from_cache(const std::filesystem::path& dir, std::string_view account,
                             SharedClaudeModels models);

// `claude-models/<hex of the account>.json` under the directory, for a claude-code address.
[[nodiscard]] std::optional<std::filesystem::path> claude_models_cache_path(
    const std::filesystem::path& dir, std::string_view account);
// The cached list of the account, or none for any reason (missing, too large, another
// account's, not version 1, a list that does not read).
[[nodiscard]] std::optional<std::vector<ClaudeModel>> read_claude_models_cache(
    const std::filesystem::path& dir, std::string_view account);
// Writes the cache file; an error text on failure.
[[nodiscard]] std::optional<std::string> write_claude_models_cache(
    const std::filesystem::path& dir, std::string_view account,
    const std::vector<ClaudeModel>& models);

// A model of Antigravity's program, as `agy models` lists it.
struct AgyModel {
  std::string id;         // without an effort suffix, 1 to 256 bytes
  std::string label;      // at most 1024 bytes
  uint64_t efforts = 0;   // the levels' bits with 0x80 and 0x100, or 0 without levels
  friend bool operator==(const AgyModel&, const AgyModel&) = default;
};
using SharedAgyModels = std::shared_ptr<const std::vector<AgyModel>>;

// The Antigravity lists, one entry per configuration directory (compared as paths).
// Pending: a catalogue run is under way; Settled with or without a list; Unknown without
// an entry.
struct AgyHomeModels {
  ClaudeListState state = ClaudeListState::Unknown;
  SharedAgyModels models;  // Settled only
};
[[nodiscard]] AgyHomeModels agy_models_for_home(const std::filesystem::path& dir);
// Appends a pending entry; false when the directory has an entry already.
[[nodiscard]] bool agy_models_add_pending(const std::filesystem::path& dir);
// Drops the directory's entry while it is still pending (its run could not start).
void agy_models_drop_pending(const std::filesystem::path& dir);
// Settles the directory's entry: a list replaces the one it held, none keeps it.
void agy_models_settle(const std::filesystem::path& dir, SharedAgyModels models);

}  // namespace vx::core
