// The `auth import` command: finds the other side's configuration directory
// (Windows seen from WSL, or one named on the command line), takes what this
// side lacks of it, and prints what was taken.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/login/console.h"
#include "cli/options.h"
#include "core/settings/import.h"
#include "platform/env.h"

namespace vx::cli {

// The other side's directory for the source word (none or empty: the usual
// other side), or the sentence saying why there is none.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_other_side(
    std::optional<std::string_view> word, bool inside_wsl);

// The Windows drive root as /proc/self/mounts shows it: the directory holding
// the mount point of drive C:, with a slash at the end; "/mnt/" when none.
[[nodiscard]] std::string windows_drive_root(std::string_view mounts);

// The vexmoor directory of the one profile under `users` (C:\\Users seen from WSL) that
// holds configuration files; more than one is refused, as is none.
[[nodiscard]] std::expected<std::filesystem::path, std::string> windows_profile_dir(
    const std::filesystem::path& users);

// The report printed after an import (or a preview, with dry_run).
[[nodiscard]] std::string import_report_text(const std::filesystem::path& other,
                                             const std::filesystem::path& here,
                                             const core::ImportReport& report, bool dry_run);

// Runs the command into this side's configuration directory `here`, writing the report
// and every refusal to `out`, as the other login and auth commands do: 0 when done, 1 when
// the import failed, 2 when there is no other side.
int run_auth_import_command(const LoginArgs& login, const platform::EnvLookup& env,
                            const std::filesystem::path& here, LoginConsole& out);

// The interface's import from the other side: one summary line of what was taken, or the
// sentence saying why nothing could be.
[[nodiscard]] std::expected<std::string, std::string> import_other_side_action(
    const platform::EnvLookup& env);

}  // namespace vx::cli
