// What the installed command runs, seen from a session that is already running: another
// process may install a new build (self-install, a site update of another session), and the
// session offers to restart into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/update/install.h"
#include "core/update/stamp.h"

namespace vx::core {

// A build the command runs that is not the running one.
struct InstalledRelease {
  std::string version;  // "1.4.1·abc1235"
  std::string running;  // the running build's label; empty when unknown
  std::string note;     // the version's release notes, may be empty
  bool older = false;   // the installed build is older than the running one
  // The installed build's format generation (`abi`) is below ours: it may not read what this
  // session wrote.
  bool reads_older_formats = false;
  // The binary the command resolves to, and its SHA-256 as read now: a restart runs it only
  // while its bytes still have this digest.
  std::filesystem::path binary;
  std::string sha256;
};

// The installed command's build when it is another than `running`; none when it is the running
// build, or the command is missing or carries no stamp.
[[nodiscard]] std::optional<InstalledRelease> installed_release(
    const InstallPaths& paths, const std::optional<BuildStamp>& running);

// What changes when anyone installs: the receipt's and the command's modification times and
// lengths and the link's text. Equal texts mean nothing was installed in between.
[[nodiscard]] std::string install_fingerprint(const InstallPaths& paths);

}  // namespace vx::core
