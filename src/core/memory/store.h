// The memory store: one loaded scope reread only when its file changed, the key rules and
// the refusals, the planning of one change and the append that writes it, compacting the
// file when dead lines pile up. MemoryHub holds both scopes for a session, the interface
// and the `memory` subcommand.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/memory/record.h"
#include "platform/files.h"

namespace vx::core::memory {

inline constexpr std::size_t kMostLiveFacts = 500;
// The most a memory file is read for: 500 live facts and their history, compacted as it grows.
inline constexpr std::size_t kMemoryFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMostTextChars = 600;
inline constexpr std::size_t kMostSourceChars = 240;

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

[[nodiscard]] std::optional<FileStamp> memory_file_stamp(const std::filesystem::path& path);

struct MemoryStore {
  std::vector<MemoryFact> facts;              // in order of each key's first line
  std::optional<std::filesystem::path> path;  // none: the scope is off
  std::optional<FileStamp> stamp;
  std::size_t lines = 0;  // non-blank lines read, plus those appended since
  bool looked = false;
  bool words = true;  // whether facts carry their words: `vexmoor memory` never matches by them
  // The reader's sentence when the file is there but did not read; nothing is
  // written to a store that cannot be read back.
  std::string unreadable;
};

// A change the person made by hand: the fact's old place and its new one (no key: deleted).
struct PersonEdit {
  std::uint8_t old_scope = kProjectScope;
  std::string old_key;
  std::uint8_t new_scope = kProjectScope;
  std::optional<std::string> new_key;
};

// Writes counted for the memory window: the model's own, then the person's.
enum MemoryCounter : std::uint8_t {
  kModelAdded,
  kModelChanged,
  kModelDeleted,
  kPersonAdded,
  kPersonChanged,
  kPersonDeleted,
};

// What one edit by the person came to: done (changed or the same fact again) or refused,
// with the sentence for the person.
struct EditOutcome {
  bool done = false;
  bool changed = false;
  std::string message;
  bool key_taken = false;  // the new key holds a live fact already
  // A conflict's revision: of the fact that holds the key, or of the edited
  // fact as it stands now. Sent back, it saves over that fact.
  std::optional<std::uint32_t> conflict_revision = std::nullopt;
};

// Both scopes of one project, shared by everything that reads or writes facts.
struct MemoryHub {
  std::filesystem::path project_root;
  std::optional<std::filesystem::path> config_dir;
  std::mutex mutex;  // guards the stores
  MemoryStore stores[2];
  std::mutex listener_mutex;
  std::function<void()> listener;     // guarded by listener_mutex
  std::uint32_t recall_count = 5;     // facts laid into one message at most
  std::uint32_t recall_bytes = 1536;  // and their bytes at most
  bool model_may_write = false;       // the run offers memory_write
  bool global_off = false;            // settings.toml has memory_global = "off"
  std::mutex edit_log_mutex;
  std::vector<PersonEdit> edit_log;  // guarded by edit_log_mutex; the turn takes it
  std::mutex counter_mutex;
  std::uint32_t counters[6] = {};  // guarded by counter_mutex, indexed by MemoryCounter
  std::mutex outcome_mutex;
  std::optional<EditOutcome> last_outcome;  // guarded by outcome_mutex
};

void count_memory_write(MemoryHub& hub, MemoryCounter which);
// Why a scope has no file: "the global memory is off", naming the setting
// when settings.toml turned it off.
[[nodiscard]] std::string memory_off_text(const MemoryHub& hub, std::uint8_t scope);
void log_person_edit(MemoryHub& hub, PersonEdit edit);

struct MemorySettings {
  bool on = true;
  bool global_on = true;
  std::uint32_t recall_count = 5;
  std::uint32_t recall_bytes = 1536;
  bool model_may_write = false;
};

// `memory_global` as settings.toml has it: the global store takes part unless it is "off".
[[nodiscard]] inline bool memory_global_on(std::optional<bool> setting) {
  return setting.value_or(true);
}

// The hub of one project, or none when the memory is off or neither scope has a file.
[[nodiscard]] std::shared_ptr<MemoryHub> build_memory_hub(
    const MemorySettings& settings, const std::filesystem::path& project_root,
    const std::optional<std::filesystem::path>& data_dir,
    const std::optional<std::filesystem::path>& config_dir);

// Paths from the data and configuration directories; an absent directory leaves its scope off.
void set_memory_paths(MemoryHub& hub, const std::optional<std::filesystem::path>& data_dir,
                      bool global_on);

[[nodiscard]] std::expected<std::string, std::string> normalize_memory_key(std::string_view key);

struct FactRequest {
  std::string key;  // as the caller gave it
  std::string text;
  std::string source;
  bool deleted = false;
};

// Nothing when a live fact may be written; else the refusal.
[[nodiscard]] std::optional<std::string> check_new_fact(
    const FactRequest& request, const std::optional<std::filesystem::path>& config_dir);

[[nodiscard]] std::expected<platform::FileLock, std::string> lock_memory_scope(MemoryHub& hub,
                                                                               std::uint8_t scope);

// True when the facts were rebuilt. The caller holds the hub's mutex.
bool reload_memory_if_changed(MemoryStore& store, std::uint8_t scope);

struct AlreadySays {
  std::uint32_t revision = 0;
};
struct Refusal {
  std::string text;
};
using FactPlan = std::variant<MemoryRecord, AlreadySays, Refusal>;

[[nodiscard]] FactPlan plan_fact_change(const std::vector<MemoryFact>& facts, std::uint8_t scope,
                                        const FactRequest& request, std::string_view key,
                                        const std::filesystem::path& project_root, bool over_limit);

[[nodiscard]] std::expected<void, std::string> append_memory_records(
    MemoryStore& store, std::uint8_t scope, const std::vector<MemoryRecord>& records);

// Plans and appends one change; the caller holds the scope's lock and the hub's mutex and
// has reloaded the store. Ok and Err both carry the sentence for the person.
[[nodiscard]] std::expected<std::string, std::string> apply_fact_change(
    MemoryStore& store, std::uint8_t scope, const FactRequest& request, std::string_view key,
    const std::filesystem::path& project_root);

void notify_memory_changed(MemoryHub& hub);

// The whole write road of one change: key, checks, lock, reload, apply, listener.
[[nodiscard]] std::expected<std::string, std::string> write_fact(MemoryHub& hub, std::uint8_t scope,
                                                                 const FactRequest& request);

[[nodiscard]] std::size_t live_fact_count(const std::vector<MemoryFact>& facts);

}  // namespace vx::core::memory
