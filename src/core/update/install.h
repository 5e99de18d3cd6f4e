// Installing a build of this program as the person's `vexmoor` command: the build stamp,
// the versions directory under the data directory (one directory per build, the command a
// symbolic link into one of them) and the pruning of old versions.
//
// Small for now: the update feed, release notes, the install receipt and the check that a
// binary answers `--version` as its stamp says belong to the update machinery, which is not
// in this build yet. A binary's stamp is not read back from its file here, so no installed
// version counts as a developer build that pruning keeps.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

struct BuildStamp {
  std::string v;   // version
  std::string c;   // short commit
  std::string h;   // full commit
  int64_t d = 0;   // build time, Unix seconds
  std::string ch;  // release channel
  std::string t;   // target triple
  uint32_t f = 0;
  uint32_t abi = 0;
  std::optional<bool> x;
  friend bool operator==(const BuildStamp&, const BuildStamp&) = default;
};

// The stamp of a JSON object text; none when any rule is broken (a text field holding "..",
// white space, "/", "\" or a control character; an empty `v` or `c`; a negative `d`; `f` or
// `abi` beyond 32 bits).
[[nodiscard]] std::optional<BuildStamp> parse_build_stamp(std::string_view text);
// "1.4.0·abc1234".
[[nodiscard]] std::string short_build_label(const BuildStamp& stamp);
// "1.4.0-abc1234-20260105.0930": the directory of the build under `versions`.
[[nodiscard]] std::string version_dir_name(const BuildStamp& stamp);

// The release the command (a symbolic link) points into under `<data>/versions`.
[[nodiscard]] std::optional<std::string> current_release(const std::filesystem::path& command,
                                                         const std::filesystem::path& data);
// The installed releases, newest install first (ties: the greater name first).
[[nodiscard]] std::vector<std::string> installed_releases(const std::filesystem::path& data);
// The releases beyond the current one and the newest other one, kept to roll back to.
[[nodiscard]] std::vector<std::string> surplus_releases(const std::filesystem::path& command,
                                                        const std::filesystem::path& data);
// Removes the surplus releases under the versions lock; the names removed, or a sentence.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> prune_releases(
    const std::filesystem::path& command, const std::filesystem::path& data);

// Copies the executable into `<data>/versions/<release>/`, points `<bin>/vexmoor` at it and
// keeps `keep` earlier releases besides it. A command that is a plain file is kept as a
// release first, so nothing the person had is lost. Both directories must be absolute. The
// report line, or a sentence naming the path that failed.
[[nodiscard]] std::expected<std::string, std::string> self_install(
    const std::filesystem::path& executable, const BuildStamp& stamp,
    const std::filesystem::path& data, const std::filesystem::path& bin, uint64_t keep,
    std::string_view source);

}  // namespace vx::core
