// Installing a build of this program as the person's `vexmoor` command: the versions directory
// under the data directory (one directory per build, the command a symbolic link into one of
// them), its lock and sweep, installing and linking, the install receipt and the pruning of old
// versions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/stamp.h"
#include "platform/env.h"
#include "platform/files.h"

namespace vx::core {

// The command path (absolute) and the data directory every operation works from.
struct InstallPaths {
  std::filesystem::path command;
  std::filesystem::path data;
};

// The directory the command is linked in: VEXMOOR_BIN_DIR, else XDG_BIN_HOME, else
// ~/.local/bin; none without any of them.
[[nodiscard]] std::optional<std::filesystem::path> install_bin_dir(const platform::EnvLookup& env);
// The command and the data directory as the installer sees them from `cwd` (made absolute,
// links not resolved); none without a data or a command directory.
[[nodiscard]] std::optional<InstallPaths> install_paths_of(const platform::EnvLookup& env,
                                                           const std::filesystem::path& cwd);
// The SHA-256 of a file (lower-case hex), read in steps; none when it cannot be read.
[[nodiscard]] std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

// Whether two files hold the same bytes; false when either cannot be read.
[[nodiscard]] bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);
// Copies an executable into a new file (never over one), flushed, mode 0755; the failure as
// "FROM → TO: ERROR".
[[nodiscard]] std::optional<std::string> copy_executable(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

struct VersionEntry {
  std::string name;
  uint64_t installed_at = 0;
};

// The installed versions, newest install first (ties: the greater name first).
[[nodiscard]] std::vector<VersionEntry> list_version_entries(const std::filesystem::path& data);
// The version the command (a symbolic link) points into under `<data>/versions`.
[[nodiscard]] std::optional<std::string> current_version_name(const InstallPaths& paths);
// The stamp of an installed version's binary; none when unreadable or absent.
[[nodiscard]] std::optional<BuildStamp> read_version_stamp(const std::filesystem::path& data,
                                                           std::string_view name);
// Whether the version is a developer build worth keeping: an `x` flag, or the channel "dev".
[[nodiscard]] bool version_dir_usable(const std::filesystem::path& data, std::string_view name);
// The versions beyond the current one, the newest other one and one usable build (the previous
// version when given and usable), in listing order.
[[nodiscard]] std::vector<std::string> versions_to_prune(
    const InstallPaths& paths, std::optional<std::string_view> previous = std::nullopt);
// Removes the surplus versions under the versions lock; the names removed, or a sentence.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> remove_surplus_versions(
    const InstallPaths& paths);
// Removes all but the version in use and the `keep` newest others; the names removed.
[[nodiscard]] std::vector<std::string> prune_versions(const std::filesystem::path& data,
                                                      std::string_view in_use, uint64_t keep);

// The versions lock, held by installs and removals; waits up to 10 seconds for another process.
[[nodiscard]] std::expected<platform::FileLock, std::string> lock_versions_dir(
    const std::filesystem::path& versions);
// Removes what interrupted installs left: `.tmp-` versions, `.vexmoor.new-`/`.old-` files beside
// the command, the entries of `<data>/update/old`.
void sweep_install_leftovers(const InstallPaths& paths);

// Called at the stages of an install (0 the version is whole under its temporary name, 1 it is
// in place, 2 the new link exists under its temporary name, 3 the receipt is written), with the
// path of the version's binary; an error text stops the install.
using InstallHook =
    std::function<std::optional<std::string>(int stage, const std::filesystem::path& binary)>;
// The release notes to keep beside a new build, given the stamp of the build before.
using ReleaseNotesHook =
    std::function<std::optional<std::string>(const BuildStamp& before, const BuildStamp& now)>;

// Who installed the command and from where, for the receipt.
struct InstallOrigin {
  std::string channel;
  std::string source;
};

struct InstallReceipt {
  std::string link;
  std::string channel;
  std::string source;
  uint64_t installed_at = 0;
  friend bool operator==(const InstallReceipt&, const InstallReceipt&) = default;
};

// A value in double quotes: a backslash before each quote and backslash, and control
// characters (a line feed in a path would end the line) as \u00XX.
[[nodiscard]] std::string quote_receipt_value(std::string_view text);
[[nodiscard]] std::expected<void, std::string> write_install_receipt(const InstallPaths& paths,
                                                                     const InstallOrigin& origin);
// None when the receipt is missing, not UTF-8 or names no link.
[[nodiscard]] std::optional<InstallReceipt> read_install_receipt(const std::filesystem::path& data);

// " · N live session(s) will offer a restart", or nothing.
[[nodiscard]] std::string live_sessions_note(const std::filesystem::path& data);

// Installs `binary` (a build that must carry a stamp and answer `--version` with its commit)
// into the versions directory, points the command at it, writes the receipt and keeps `keep`
// earlier versions besides it. The report, or a sentence naming what failed.
[[nodiscard]] std::expected<std::string, std::string> self_install(
    const InstallPaths& paths, const std::filesystem::path& binary, uint64_t keep,
    const InstallOrigin& origin, const ReleaseNotesHook& notes = {},
    const InstallHook& hook = {});

}  // namespace vx::core
