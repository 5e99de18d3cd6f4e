// The model catalogues of models.toml: per account, the models its provider offers and what
// the system learned about each (windows, prices, efforts, tiers, refusals, pins). Read
// leniently as a small TOML subset, written whole under the lock on the configuration
// directory, looked up by the exact account and then by its provider.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vx::core {

// The fifteen per-model lists, in file order.
enum class CatalogKey : uint8_t {
  Added,
  Windows,
  Input,
  Output,
  Images,
  Efforts,
  Refused,
  RefusedOn,
  Accepted,
  Tiers,
  Widest,
  Room,
  Searches,
  Decides,
  Pinned,
};
inline constexpr size_t kCatalogKeyCount = 15;
// The most models.toml may hold: catalogues of every account, fetched and hand-written.
inline constexpr size_t kCatalogFileBytes = size_t{16} << 20;

// "searches" holds this for unknown; written as the string "unknown".
inline constexpr uint64_t kSearchesUnknown = std::numeric_limits<uint64_t>::max();
// Bit 62 of "refused": the "priority" tier was refused.
inline constexpr uint64_t kRefusedPriorityTier = uint64_t{1} << 62;

// One account's section. A list whose length differs from `models` is kept and written
// back, but no lookup reads it.
struct ModelCatalogAccount {
  std::string name;
  std::vector<std::string> models;  // newest first after reading
  std::array<std::vector<uint64_t>, kCatalogKeyCount> lists;
  std::string extra;  // lines the reader did not understand, each ending in a line feed
  uint64_t updated = 0;

  std::vector<uint64_t>& list(CatalogKey k) { return lists[static_cast<size_t>(k)]; }
  const std::vector<uint64_t>& list(CatalogKey k) const { return lists[static_cast<size_t>(k)]; }
  // The value of model `i` in a list parallel to the models; 0 otherwise.
  uint64_t value(CatalogKey k, size_t i) const;
};

struct ModelCatalog {
  std::vector<ModelCatalogAccount> accounts;  // file order
};

// One model's values, as lookups return them and the writer takes them.
struct ModelCatalogInfo {
  std::optional<uint64_t> searches;  // absent when not parallel or unknown
  std::string name;
  uint64_t added = 0, windows = 0, input = 0, output = 0, efforts = 0, refused = 0, refused_on = 0,
           accepted = 0, tiers = 0, widest = 0, room = 0;
  bool images = false, decides = false, pinned = false;
  friend bool operator==(const ModelCatalogInfo&, const ModelCatalogInfo&) = default;
};

// A model's "efforts", "refused" and "refused_on" values; 0 when unknown.
struct CatalogEffortMarks {
  uint64_t efforts = 0;
  uint64_t refused = 0;
  uint64_t refused_on = 0;
  friend bool operator==(const CatalogEffortMarks&, const CatalogEffortMarks&) = default;
};

// Not empty, none of `"#,=[\]`, no white space or control characters.
bool is_catalog_name(std::string_view name);
// Whether a word of the name marks a model that does not chat (tts, embedding, image, ...).
bool is_non_chat_model(std::string_view name);
// The ordering key read from a name's version ("gpt-4.1" 4001000); 0 without one.
uint64_t model_version_key(std::string_view name);
// Orders the models newest first (by "added" when known, else by version), stable, and
// every parallel list with them.
void sort_catalog_models(ModelCatalogAccount& entry);

// Parses the text of models.toml; never fails.
[[nodiscard]] ModelCatalog parse_model_catalog(std::string_view text);
// The text written for a catalogue.
[[nodiscard]] std::string model_catalog_text(const ModelCatalog& catalog);
// models.toml of the directory; empty without a directory or a readable file.
[[nodiscard]] ModelCatalog read_model_catalog(const std::optional<std::filesystem::path>& dir);

// Lookups: the entry named like the account, else like its provider part; models by exact name.
[[nodiscard]] const ModelCatalogAccount* find_catalog_entry(const ModelCatalog& catalog,
                                                            std::string_view account);
[[nodiscard]] std::vector<std::string> catalog_models(const ModelCatalog& catalog,
                                                      std::string_view account);
[[nodiscard]] std::optional<ModelCatalogInfo> catalog_model_info(const ModelCatalog& catalog,
                                                                 std::string_view account,
                                                                 std::string_view model);
// Whether the model takes images, as far as the entry tells: none when it lacks the model, and
// when it marks no model at all (the provider's list said nothing of images, and an unmarked
// model is then no sign of one that takes none).
[[nodiscard]] std::optional<bool> catalog_takes_images(const ModelCatalog& catalog,
                                                       std::string_view account,
                                                       std::string_view model);
// Every model of the entry; a provider's entry lends no pins to an aliased account.
[[nodiscard]] std::vector<ModelCatalogInfo> list_catalog_models(const ModelCatalog& catalog,
                                                                std::string_view account);
// The model's "accepted" size, 0 when unknown.
[[nodiscard]] uint64_t catalog_find_model(const ModelCatalog& catalog, std::string_view account,
                                          std::string_view model);
[[nodiscard]] std::optional<uint64_t> catalog_taken_at(const ModelCatalog& catalog,
                                                       std::string_view account);
// The "decides" mark: 0 or 1; 2 when the model or a parallel list is missing.
[[nodiscard]] uint8_t catalog_model_state(const ModelCatalog& catalog, std::string_view account,
                                          std::string_view model);
[[nodiscard]] CatalogEffortMarks model_effort_marks(const ModelCatalog& catalog,
                                                    std::string_view account,
                                                    std::string_view model);
// 1 for "priority", 2 for "ultrafast", 0 otherwise.
[[nodiscard]] uint64_t tier_bit(std::string_view tier);
[[nodiscard]] bool tier_allowed(const ModelCatalog& catalog, std::string_view account,
                                std::string_view model, std::string_view tier);
// The cheapest (input, output) list prices of the model over every entry.
[[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> version_ordered_match(
    const ModelCatalog& catalog, std::string_view model);

// Replaces the account's entry with `infos` (merged with what the file held), keeping every
// other entry as the file holds it. The caller holds the directory's lock.
[[nodiscard]] std::expected<void, platform::FileError> write_model_catalog(
    const std::filesystem::path& dir, std::string_view account, std::vector<ModelCatalogInfo> infos,
    uint64_t updated);

// After a primary account is forgotten and `from` takes its name: drops the table of `to`
// and renames the table of `from` to `to`, under the lock on `dir`. True when the file was
// written; a missing file is nothing to do.
[[nodiscard]] std::expected<bool, platform::FileError> rename_catalog_entry(
    const std::filesystem::path& dir, std::string_view from, std::string_view to);

// Amend one model under the lock on `dir`; true when the file was written.
[[nodiscard]] std::expected<bool, platform::FileError> record_context_window(
    const std::filesystem::path& dir, std::string_view account, std::string_view model,
    uint64_t window);
[[nodiscard]] std::expected<bool, platform::FileError> record_refusal(
    const std::filesystem::path& dir, std::string_view account, std::string_view model,
    uint64_t bits, uint64_t when);
[[nodiscard]] std::expected<bool, platform::FileError> mark_catalog_model(
    const std::filesystem::path& dir, std::string_view account, std::string_view model);

// Runs `write` on a detached thread named `name`. Thread-safe. Once the writes are being
// finished a new one is dropped: a lesson is written whole or not at all, and no temporary
// file is left behind.
void write_lesson_in_background(std::string_view name, std::move_only_function<void()> write);

// Called once at the program's end: no lesson starts after it, and it waits at most
// `within` for those already writing. Thread-safe.
void finish_lesson_writes(std::chrono::milliseconds within);

// Records the refusal of effort level or tier bit `bit` on a detached thread; errors are
// dropped. `done` (when given) is set once the thread finished.
void record_refusal_in_background(std::filesystem::path dir, std::string account, std::string model,
                                  unsigned bit, std::shared_ptr<std::atomic<bool>> done = nullptr);

}  // namespace vx::core
