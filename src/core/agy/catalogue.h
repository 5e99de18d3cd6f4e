// The models Antigravity's program offers, learned once per process and configuration
// directory: from the cache `agy-models/models.json` when it is usable, else from
// `agy models`, whose listing then rewrites the cache. The directory's entry of the
// Antigravity registry is settled either way.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/claude_code/models.h"

namespace vx::core::agy {

inline constexpr size_t kAgyModelsLimit = 128;
inline constexpr size_t kAgyModelsFileLimit = 262144;

// An id of 1 to 256 bytes, not starting with "-", without white space or control
// characters; a label of at most 1024 bytes without control characters.
[[nodiscard]] bool agy_model_entry_ok(std::string_view id, std::string_view label);
[[nodiscard]] std::string no_agy_model_error();

// The listing of `agy models`: "ID<tab>LABEL" lines; the effort variants of one model
// merge into its efforts word. Any flaw rejects the whole listing.
[[nodiscard]] std::expected<std::vector<AgyModel>, std::string> parse_agy_listing(
    std::string_view text);
// The cached list; none for any reason (missing, too large, not version 2, a bad entry).
[[nodiscard]] std::optional<std::vector<AgyModel>> read_agy_models_cache(
    const std::filesystem::path& config_dir);
// Rewrites the cache; an error text when it could not.
[[nodiscard]] std::optional<std::string> write_agy_models_cache(
    const std::filesystem::path& config_dir, const std::vector<AgyModel>& models);

struct AgyCatalogueRun {
  std::filesystem::path config_dir;
  std::string program;  // path or bare name
  std::vector<std::string> extra_args;
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::function<void()> settled;  // told once the registry's entry is settled
};
// The catalogue thread's body: the cache, else `agy models` (30 s at most), then the
// registry. The reason of a failure is returned and shown nowhere; the entry is settled
// on every path.
std::optional<std::string> refresh_agy_models(const AgyCatalogueRun& run);

}  // namespace vx::core::agy
