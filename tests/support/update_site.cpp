// The signed release tree of the site update tests.
#include "support/update_site.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_build.h"

namespace vx::test {

namespace fs = std::filesystem;

namespace {

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string sha256_of(const fs::path& file) {
  return run_command(fmt::format("sha256sum '{}'", file.string())).out.substr(0, 64);
}

UpdateSite::UpdateSite() : tree_(root_.path() / "site") {
  server_.set_handler([this](const ReceivedRequest& r) {
    const fs::path file = tree_ / r.target.substr(1);
    std::error_code ec;
    if (r.target.find("..") != std::string::npos || !fs::is_regular_file(file, ec))
      return http_answer(404, "not found");
    ScriptedAnswer answer = http_answer(200, read_file(file));
    if (const std::string name = file.filename().string();
        name.starts_with("vexmoor-") && !name.ends_with(".minisig"))
      answer.first_byte_delay = std::chrono::milliseconds(build_delay_ms_.load());
    return answer;
  });
}

bool UpdateSite::available() {
  return std::string_view(VX_UPDATE_KEY_DIR).size() > 0 &&
         run_command("command -v minisign >/dev/null").status == 0;
}

void UpdateSite::sign(const fs::path& file, const std::string& comment, const fs::path& with) {
  const fs::path key = with.empty() ? fs::path(VX_UPDATE_KEY_DIR) / "minisign.key" : with;
  const auto r =
      run_command(fmt::format("minisign -S -s '{}' -m '{}' -t \"$(printf '{}')\" >/dev/null 2>&1",
                              key.string(), file.string(), comment));
  EXPECT_EQ(r.status, 0) << comment;
}

void UpdateSite::publish(const std::string& stamp, std::string_view name, std::string_view file,
                         std::string_view commits, std::optional<std::string> release_item) {
  write_file(tree_ / "latest", stamp + "\n");
  sign(tree_ / "latest", fmt::format("timestamp:{}\\tfile:latest\\tlatest:{}", now_seconds(), name));
  const fs::path dir = tree_ / name;
  write_build(dir / file, "release", stamp);
  write_file(dir / "COMMITS", commits);
  write_file(dir / "SHA256SUMS", fmt::format("{}  {}\n{} *COMMITS\n", sha256_of(dir / file), file,
                                             sha256_of(dir / "COMMITS")));
  sign(dir / "SHA256SUMS", fmt::format("timestamp:{}\\t{}", now_seconds(),
                                       release_item.value_or(fmt::format("release:{}", name))));
}

size_t UpdateSite::requests_for(std::string_view suffix) const {
  size_t n = 0;
  for (const auto& r : server_.requests()) n += r.target.ends_with(suffix);
  return n;
}

}  // namespace vx::test
