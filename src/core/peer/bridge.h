// The bridge between a WSL session and the Windows side of the same machine:
// where the other side's peers root lies, whether it may be used, and the
// translation of paths between the two forms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace vx::core {

// The `peers_bridge` choice. Path names the bridge root itself.
struct BridgeSetting {
  enum class Kind : uint8_t { Off, Auto, Path };
  Kind kind = Kind::Auto;
  std::string path;
};

// From the trimmed `peers_bridge` value: none, "", "on", "auto" or "true"
// look for the Windows side; "off" or "false" never bridge; anything else is
// the bridge root's path.
[[nodiscard]] BridgeSetting bridge_setting_of(const std::optional<std::string>& value);

// What the lookup found. `host` is empty off WSL, else "wsl:" and the
// distribution's name; `mount_root` ends in "/" ("/mnt/"). `in_use` only
// with a validated `bridge_root`.
struct BridgeInfo {
  std::string host;
  std::string mount_root;
  bool in_use = false;
  std::optional<std::filesystem::path> bridge_root;
};

// Looks the bridge up: nothing off WSL (no WSL_DISTRO_NAME); on WSL the root
// VEXMOOR_PEERS_BRIDGE names, else the setting's. A root is used only when
// it is not the own root, its `live` and `box` can be made (0700) and it
// belongs to the user owning the own root. `mounts` is the mount table's
// path (/proc/self/mounts).
[[nodiscard]] BridgeInfo find_bridge_dirs(
    const BridgeSetting& setting, const std::filesystem::path& own_root,
    const platform::EnvLookup& env, const std::filesystem::path& mounts = "/proc/self/mounts");

// The directory drive C: hangs under ("/mnt/" for /mnt/c), from the text of a
// mount table; none when no drvfs or 9p mount names drive C.
[[nodiscard]] std::optional<std::string> find_drive_mount_root(std::string_view mounts);
// Not one of Windows' shared profiles ("Public", "Default", ...).
[[nodiscard]] bool is_user_profile_name(std::string_view name);
// The peers root of the Windows profile under `users` whose peers changed
// last; none without one.
[[nodiscard]] std::optional<std::filesystem::path> find_windows_peers_dir(
    const std::filesystem::path& users);

// A local path as the Windows side writes it: /mnt/c/x is C:\x, another
// absolute path \\wsl.localhost\<distro>\...; unchanged off WSL.
[[nodiscard]] std::string to_windows_path(const BridgeInfo& info, std::string_view path);
// A Windows path as this side reads it: C:\x is <mount root>c/x, and the own
// distribution's \\wsl.localhost\ or \\wsl$\ paths are local ones.
[[nodiscard]] std::string translate_wsl_path(std::string_view path, std::string_view mount_root,
                                             std::string_view distro);
// translate_wsl_path on a WSL host; the path unchanged otherwise.
[[nodiscard]] std::string to_local_path(const BridgeInfo& info, std::string_view path);

}  // namespace vx::core
