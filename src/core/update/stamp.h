// The build stamp: the JSON record naming a build, its copy behind a marker in the executable's
// bytes, the scan that finds it there, and the order of two builds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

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

// The 15 bytes that stand before the stamp's text in the executable: a zero byte,
// "VEXMOOR-STAMP", a zero byte. Put together at run time so that the program's file holds the
// marker once, before its own stamp.
[[nodiscard]] std::string_view stamp_marker();
// The longest stamp text found behind the marker.
inline constexpr size_t kStampTextMax = 512;

// The stamp of a JSON object text; none when any rule is broken (a text field holding "..",
// white space, "/", "\" or a control character; an empty `v` or `c`; a negative `d`; `f` or
// `abi` beyond 32 bits).
[[nodiscard]] std::optional<BuildStamp> parse_build_stamp(std::string_view text);
// The stamp in the bytes after a marker: `{"v":` at once, closed within 512 bytes, valid UTF-8.
[[nodiscard]] std::optional<BuildStamp> parse_stamp_after_marker(std::string_view bytes);
// The most a program file may be: a build is tens of megabytes, and a larger file in the
// command's place is not one, nor worth reading through to find out.
inline constexpr uint64_t kProgramFileBytes = uint64_t{512} << 20;
// Opens a program file for reading: a regular file of at most kProgramFileBytes, without
// waiting on a pipe in its place. The error is the system error number (ENODEV for a pipe,
// a device or a socket, EFBIG past the bound).
[[nodiscard]] std::expected<platform::UniqueFd, int> open_program_file(
    const std::filesystem::path& path);

// The first valid stamp behind a marker in the file; none when the file carries none.
[[nodiscard]] std::expected<std::optional<BuildStamp>, std::error_code> read_build_stamp_of_file(
    const std::filesystem::path& path);

// The numbers of a version before any "-" or "+" tail: 1.10.0-rc1 gives 1, 10, 0.
[[nodiscard]] std::vector<uint64_t> version_numbers(std::string_view version);
// Whether build `a` is older than build `b`: by version numbers, then by build time.
[[nodiscard]] bool stamp_is_older(const BuildStamp& a, const BuildStamp& b);
// Whether two stamps name one build: version, commit and build time equal.
[[nodiscard]] bool same_build(const BuildStamp& a, const BuildStamp& b);

// "1.4.0·abc1234".
[[nodiscard]] std::string short_build_label(const BuildStamp& stamp);
// "1.4.0-abc1234-20260105.0930": the directory of the build under `versions`.
[[nodiscard]] std::string version_dir_name(const BuildStamp& stamp);

}  // namespace vx::core
