// The outside agent programs a run may speak through (`claude`, `agy`, `muse`): which file
// is meant, and whether it can be found. Only names and paths are decided here; running the
// programs belongs to their bridges.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vx::cli {

// The first PATH entry holding an executable regular file of that name. Empty and relative
// entries are skipped: a program must never be picked from wherever the run happens to be.
[[nodiscard]] std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                                const platform::EnvLookup& env);

// The configured `claude_code_program`, read once per process from settings.toml; later
// calls get a copy. Thread-safe.
[[nodiscard]] std::optional<std::string> claude_program_setting(const platform::EnvLookup& env);
// Tests and run setup replace the process-wide copy (run setup does on every assembly).
void set_claude_program_setting(std::optional<std::string> program);

// VEXMOOR_CLAUDE when set (even empty), else the configured program (a leading "~/" joined
// to HOME when HOME is set and not empty), else `claude`.
[[nodiscard]] std::string claude_config_override(const platform::EnvLookup& env);
[[nodiscard]] bool find_claude_binary(const platform::EnvLookup& env);

// VEXMOOR_MUSE / VEXMOOR_AGY when set, else the bare name when on PATH, else the first
// existing file of the usual install places under HOME, else the bare name.
[[nodiscard]] std::string find_muse_candidates(const platform::EnvLookup& env);
[[nodiscard]] std::string find_agy_candidates(const platform::EnvLookup& env);
// Nothing when the program can be found, else the sentence saying how to name it.
[[nodiscard]] std::optional<std::string> find_muse_binary(const platform::EnvLookup& env);
[[nodiscard]] std::optional<std::string> find_agy_binary(const platform::EnvLookup& env);

}  // namespace vx::cli
