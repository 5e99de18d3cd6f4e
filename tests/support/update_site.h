// A release tree signed with the test build's update key, served on 127.0.0.1, for tests of the
// site update: the feed `latest`, and a release directory with its build, COMMITS and SHA256SUMS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::test {

class UpdateSite {
 public:
  UpdateSite();
  // Whether the tests can sign: minisign is installed and the build made its key pair.
  static bool available();

  // Signs a file with the test key (or `with`); the trusted comment may hold \t escapes.
  void sign(const std::filesystem::path& file, const std::string& comment,
            const std::filesystem::path& with = {});
  // The feed naming `stamp`, and the release directory `name` with the build file `file`,
  // COMMITS and SHA256SUMS signed with `release_item` ("release:NAME" when none).
  void publish(const std::string& stamp, std::string_view name, std::string_view file,
               std::string_view commits = "",
               std::optional<std::string> release_item = std::nullopt);
  // Builds are answered only after `delay`, as over a slow link, so that a test sees the
  // download under way.
  void delay_builds(std::chrono::milliseconds delay) { build_delay_ms_ = delay.count(); }
  // The GETs whose path ends with `suffix`.
  [[nodiscard]] size_t requests_for(std::string_view suffix) const;

  const std::filesystem::path& tree() const { return tree_; }
  [[nodiscard]] std::string base() const { return server_.url(""); }

 private:
  TempDir root_;
  std::filesystem::path tree_;
  ScriptedHttpServer server_;
  std::atomic<int64_t> build_delay_ms_{0};  // read by the server's thread
};

// The SHA-256 of a file as sha256sum prints it.
[[nodiscard]] std::string sha256_of(const std::filesystem::path& file);

}  // namespace vx::test
