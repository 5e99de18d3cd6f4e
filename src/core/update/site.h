// The update site: its address, and the process-wide progress of a site update, written by its
// job and read by the interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/transport/url.h"
#include "platform/env.h"

namespace vx::core {

// The maker's update site, used when VEXMOOR_SITE is not set.
inline constexpr std::string_view kDefaultUpdateSite = "https://vexmoor.dev";

// VEXMOOR_SITE without trailing "/", else the maker's site.
[[nodiscard]] inline std::string update_site_address(const platform::EnvLookup& env) {
  auto site = env.lookup("VEXMOOR_SITE");
  if (!site || site->empty()) return std::string(kDefaultUpdateSite);
  while (site->ends_with('/')) site->pop_back();
  return *site;
}

// The host name of the update site, as the texts that name the site show it; the whole
// address when it cannot be read.
[[nodiscard]] inline std::string update_site_host(const platform::EnvLookup& env) {
  const std::string address = update_site_address(env);
  auto url = ai::parse_url(address);
  return url ? url->host : address;
}

// 0 idle, 1 asking the site for its latest release, 2 fetching the signed SHA256SUMS,
// 3 downloading the build, 4 checking its SHA-256, 5 installing.
struct UpdateProgress {
  std::atomic<uint8_t> phase{0};
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> expected{0};
  void set(uint8_t p) {
    received = 0;
    expected = 0;
    phase = p;
  }
};

[[nodiscard]] inline UpdateProgress& update_progress() {
  static UpdateProgress progress;
  return progress;
}

}  // namespace vx::core
