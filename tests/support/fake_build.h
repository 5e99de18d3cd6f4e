// A stand-in build of the program for install tests: a shell script that answers `--version`
// as the stamp says, with that stamp behind its marker after the script's end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::test {

// The bytes of such a build; `tag` tells two builds of one stamp apart.
[[nodiscard]] std::string fake_build(std::string_view tag, std::string_view stamp);
// Writes one as an executable file (parents made).
void write_build(const std::filesystem::path& path, std::string_view tag, std::string_view stamp);

}  // namespace vx::test
