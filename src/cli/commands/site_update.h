// The site update: asks the update site for its latest release, checks the signed feed, decides
// whether it is an update for the installed command, and installs it from the site's signed
// SHA256SUMS when asked. The interface runs it as its update-check job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/tui_services.h"
#include "core/update/install.h"
#include "platform/env.h"

namespace vx::cli {

struct SiteCheckInput {
  std::string base;     // the site's address, no trailing "/"
  std::string refusal;  // set when VEXMOOR_SITE is unusable: the job's answer
  std::optional<core::InstallPaths> paths;
  bool install = false;
  bool force = false;
  std::string own_stamp;  // this build's stamp text
};

[[nodiscard]] SiteCheckInput site_check_input(const platform::EnvLookup& env,
                                              const std::filesystem::path& cwd, bool install,
                                              bool force, std::string_view own_stamp);

// One line "LABEL<TAB>what to do or what happened" (either part may be empty), or an error.
[[nodiscard]] core::JobText check_site_update(const SiteCheckInput& input);

// "vexmoor-TARGET", with ".exe" for a Windows target: the build's file in a release.
[[nodiscard]] std::string release_asset_name(std::string_view target);
// The SHA-256 (lower case) SHA256SUMS lists for `name`; none without a 64-digit entry.
[[nodiscard]] std::optional<std::string> sums_entry(std::string_view sums, std::string_view name);

// The interface's update-check slot: (install, force) → the job.
[[nodiscard]] std::function<core::ServiceJob<core::JobText>(bool, bool)> site_update_job(
    const platform::EnvLookup& env, std::string own_stamp);

}  // namespace vx::cli
