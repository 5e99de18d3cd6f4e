// The settings.toml record: one optional field per top-level key, the ordered
// key table, the per-model and per-account tables and their operations.
//
// Every field is optional: unset means the file does not set the key or sets it
// to a value the reader does not accept, and the user of the setting applies its
// own default. A Settings is a plain value that owns all its texts and lists;
// copies are deep, and it may be handed between threads like any value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "core/catalog/catalog.h"
#include "core/lang/lang.h"
#include "core/permit/mode.h"

namespace vx::core {

using ai::EffortLevel;

enum class SidebarMode : uint8_t { Off = 0, Compact = 1, Wide = 2, Auto = 3 };  // Auto = unset
enum class GithubMode : uint8_t { On = 0, Off = 1, Manual = 2 };
enum class CommitScope : uint8_t { Session = 0, All = 1, Staged = 2 };
enum class IndexMode : uint8_t { Auto = 0, On = 1, Off = 2 };
enum class UpdatesMode : uint8_t { Local = 0, Site = 1, Auto = 2, Off = 3 };
enum class LimitsSwitchMode : uint8_t { Off = 0, Ask = 1, Auto = 2 };
enum class RestartOnUpdate : uint8_t { Ask = 0, Idle = 1, Off = 2 };
enum class ScheduleNotify : uint8_t { On = 0, Bell = 1, Off = 2 };
enum class VersionNoteMode : uint8_t { Failure = 0, Always = 1, Off = 2 };
// Never unset: any word the reader does not know reads as Onion.
enum class FetchFallback : uint8_t {
  Onion = 0,
  Firecrawl = 1,
  ContextDev = 2,
  Rucaptcha = 3,
  Off = 4
};
enum class FallbackMode : uint8_t { Off = 0, Ring = 1, List = 2 };
enum class SearchKind : uint8_t { Auto = 0, Off = 1, Items = 2 };

// The next model when a provider still fails: `choices` is used only by List.
struct Fallback {
  FallbackMode mode = FallbackMode::Off;
  std::vector<std::string> choices;
  friend bool operator==(const Fallback&, const Fallback&) = default;
};

// The chain of web search engines; never unset (a bad value reads as Auto).
struct SearchChain {
  SearchKind kind = SearchKind::Auto;
  std::vector<std::string> items;  // engine accounts or model@account choices
  friend bool operator==(const SearchChain&, const SearchChain&) = default;
};

struct EffortEntry {
  std::string model;
  EffortLevel level = EffortLevel::None;
  friend bool operator==(const EffortEntry&, const EffortEntry&) = default;
};
struct WindowEntry {
  std::string model;
  uint64_t tokens = 0;  // never 0 in a table
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};
// Bit n for EffortLevel n (n = 0..5); bit 7 always set.
struct LevelsEntry {
  std::string model;
  uint8_t mask = 0;
  friend bool operator==(const LevelsEntry&, const LevelsEntry&) = default;
};
struct NameEntry {
  std::string account;
  std::string name;
  friend bool operator==(const NameEntry&, const NameEntry&) = default;
};

inline constexpr uint8_t kLevelsMaskMark = 0x80;

// The record of settings.toml. Default-constructed it is the all-unset record:
// every optional empty, lists and tables empty, sidebar Auto, fetch_fallback
// Onion, search Auto, fallback unset. Durations are seconds, money is cents.
struct Settings {
  std::optional<EffortLevel> effort;
  std::optional<std::string> service_tier;
  std::optional<PermissionMode> permission;
  std::optional<uint32_t> steps;
  std::optional<std::string> default_model;  // the key `default`
  std::vector<std::string> rotation;
  std::optional<std::string> advisor;
  std::optional<std::string> checker;
  std::optional<std::string> suggestions;
  std::optional<std::string> compactor;
  std::optional<EffortLevel> advisor_effort;
  std::optional<EffortLevel> checker_effort;
  std::optional<EffortLevel> suggestions_effort;
  std::optional<uint8_t> compact_at;
  std::optional<uint64_t> clear_tools;
  std::optional<std::string> theme;
  SidebarMode sidebar = SidebarMode::Auto;
  std::optional<bool> questions;
  std::optional<bool> peers;
  std::optional<uint32_t> peer_turns;
  std::optional<std::string> peers_bridge;
  std::optional<bool> todo_continue;
  std::optional<bool> auto_continue;
  std::optional<bool> hints;
  std::optional<Language> language;
  std::optional<bool> follow_ups;
  std::optional<Fallback> fallback;
  SearchChain search;
  FetchFallback fetch_fallback = FetchFallback::Onion;
  std::optional<bool> bell;
  std::optional<uint32_t> bash_timeout;
  std::optional<std::string> shell;
  std::vector<std::string> env_passthrough;
  std::optional<std::string> claude_code_program;
  std::optional<VersionNoteMode> claude_code_version_note;
  std::optional<RestartOnUpdate> restart_on_update;
  std::optional<UpdatesMode> updates;
  std::optional<LimitsSwitchMode> limits_switch;
  std::optional<uint8_t> limits_switch_at;
  std::optional<uint64_t> tool_output_bytes;
  std::optional<uint32_t> task_lanes;
  std::optional<uint32_t> task_minutes;
  std::optional<EffortLevel> ultra_task_effort;
  std::optional<uint32_t> jobs_keep;
  std::optional<uint32_t> subagent_idle;
  std::optional<uint32_t> goal_check_timeout;
  std::optional<uint32_t> usage_refresh;
  std::optional<uint32_t> recap_every;
  std::optional<IndexMode> index;
  std::optional<uint32_t> index_files;
  std::optional<uint32_t> index_max_mib;
  std::optional<bool> git;
  std::optional<GithubMode> github;
  std::optional<uint32_t> checks_poll;
  std::optional<CommitScope> commit_scope;
  std::optional<uint32_t> goal_turns;
  std::optional<uint32_t> goal_minutes;
  std::optional<uint32_t> goal_dollars;
  std::optional<bool> goal_bell;
  std::optional<bool> memory;
  std::optional<uint32_t> memory_recall;
  std::optional<uint32_t> memory_bytes;
  std::optional<bool> memory_global;
  std::optional<bool> schedules;
  std::optional<ScheduleNotify> schedule_notify;
  std::optional<uint32_t> schedule_run_steps;
  std::optional<uint32_t> schedule_run_minutes;
  std::optional<uint32_t> schedule_run_dollars;
  std::optional<uint32_t> schedule_day_dollars;
  std::optional<uint32_t> schedule_days;
  std::optional<uint32_t> schedule_turns;
  std::optional<uint32_t> schedule_min_interval;

  std::vector<EffortEntry> efforts;        // [efforts]
  std::vector<WindowEntry> windows;        // [windows]
  std::vector<LevelsEntry> levels;         // [levels]
  std::vector<NameEntry> names;            // [names]
  std::optional<std::string> ship_deploy;  // `deploy` in [ship]

  // Field by field.
  friend bool operator==(const Settings&, const Settings&) = default;
};

// One row of the key table: the key text and operations on that key's field.
struct SettingsKey {
  std::string_view key;
  // Sets dst's field for this key to src's value.
  void (*copy)(Settings& dst, const Settings& src);
  // True when both records hold the same value for this key.
  bool (*same)(const Settings& a, const Settings& b);
};

inline constexpr size_t kSettingsKeyCount = 72;
// The 72 top-level keys in the file's canonical order.
extern const std::array<SettingsKey, kSettingsKeyCount> SETTINGS_KEYS;

// The row of a key (exact match), or null.
[[nodiscard]] const SettingsKey* find_settings_key(std::string_view key);

// Word tables of the enumerations; each parse compares exactly unless noted.
[[nodiscard]] std::string_view sidebar_word(SidebarMode m);  // "" for Auto
[[nodiscard]] std::string_view github_word(GithubMode m);
[[nodiscard]] std::string_view commit_scope_word(CommitScope m);
[[nodiscard]] std::string_view index_mode_word(IndexMode m);
[[nodiscard]] std::string_view fetch_fallback_word(FetchFallback m);  // "" for Onion
[[nodiscard]] std::string_view language_code(Language l);             // "en" / "ru"

// ---- Per-model and per-account tables ------------------------------------

// Non-empty; no double quote, ',', '=', '@' or '\'; and check_model_name accepts it.
[[nodiscard]] bool is_valid_model_key(std::string_view model);
// Non-empty; no double quote, ',', '=', '[', ']', '\', space, '#' or '@'.
[[nodiscard]] bool is_valid_account_key(std::string_view account);
// At most 32 characters; no double quote, backslash, or control character
// (below 32, 127 to 159).
[[nodiscard]] bool is_valid_account_name(std::string_view name);

// Exact name: replaces the entry's level in place or appends one; an invalid key
// changes nothing.
void set_model_effort(Settings& s, std::string_view model, EffortLevel level);
// set_model_effort with the canonical name (split_choice_model).
void set_model_effort_by_name(Settings& s, std::string_view model, EffortLevel level);
// Removes every entry named like the canonical name.
void remove_model_effort(Settings& s, std::string_view model);
// With the canonical name: removes the model's entries, then appends one when
// tokens are given and not 0. An invalid key changes nothing.
void set_model_window(Settings& s, std::string_view model, std::optional<uint64_t> tokens);
// As set_model_window, appending when a mask is given.
void set_model_levels(Settings& s, std::string_view model, std::optional<uint8_t> mask);
// An invalid account changes nothing. The name is trimmed; a valid non-empty
// name replaces the account's entries by one at the end; an invalid one changes
// nothing; none or empty removes the account's entries.
void set_account_name(Settings& s, std::string_view account, std::optional<std::string_view> name);
void remove_account_name(std::vector<NameEntry>& names, std::string_view account);

// A choice `NAME@antigravity[/ALIAS]` whose NAME ends in an effort suffix becomes
// `BASE@antigravity[/ALIAS]`; answers (BASE, level), or none for any other choice.
[[nodiscard]] std::optional<std::pair<std::string, EffortLevel>> split_antigravity_effort(
    std::string& choice);
// The roles name an antigravity model with its level as a suffix; the level goes to
// `[efforts]` unless the person set one there, and the roles keep the bare model.
void move_role_effort_suffixes(Settings& settings);

// What the settings and the catalogue say of one model's effort.
struct EffortLookup {
  bool found = false;                     // the [efforts] table has the model
  EffortLevel level = EffortLevel::None;  // meaningful only when found
  CatalogEffortMarks catalog;             // the catalogue's marks of the model
};
// The choice is split at its last '@' (without one the whole text is the
// account); a separately given model replaces the model part; for an
// `antigravity` account an effort suffix is split off. The canonical model name
// is looked up in [efforts] by exact name. Never fails.
[[nodiscard]] EffortLookup lookup_model_effort(const std::vector<EffortEntry>& efforts,
                                               const ModelCatalog& catalog,
                                               std::optional<std::string_view> model,
                                               std::string_view choice);

}  // namespace vx::core
