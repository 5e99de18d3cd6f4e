// What a Codex home says about the context: the window and the compaction limit the person
// set for Codex in `config.toml` (top-level keys only), and the models the Codex CLI caches
// in `models_cache.json`. Nothing is cached; a missing or malformed value reads as none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/context_window.h"
#include "platform/env.h"

namespace vx::cli {

using CodexContextSettings = core::CodexWindowConfig;

// The variables the Codex homes are found by (HOME, USERPROFILE, CODEX_HOME), copied for a
// reader that outlives the run's environment.
[[nodiscard]] std::shared_ptr<const platform::EnvLookup> capture_codex_home_env(
    const platform::EnvLookup& env);

// The two values of the account's home's `config.toml`; both none for another provider, a
// home without the file, or a text that cannot be walked with certainty.
[[nodiscard]] CodexContextSettings read_codex_config(const platform::EnvLookup& env,
                                                     std::string_view account);
// The same over a `config.toml` text.
[[nodiscard]] CodexContextSettings parse_codex_config(std::string_view text);

struct CodexModelEntry {
  std::string slug;
  int64_t context_window = 0;  // 0 when absent, malformed or negative
};
// None when the file is missing, has no `models` array, or yields no entry.
[[nodiscard]] std::optional<std::vector<CodexModelEntry>> read_codex_models_cache(
    const std::filesystem::path& home);

}  // namespace vx::cli
