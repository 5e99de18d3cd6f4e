// The version line, fixed when the program is built.
#pragma once

#include <string_view>

namespace vx {
// "vexmoor VERSION · COMMIT · DD.MM HH:MM UTC\n"
std::string_view version_line();
// The middle of the version line: version, commit and build time.
std::string_view version_text();
// The build stamp: one JSON object naming this build (version, commit, build time, channel,
// target), which self-install reads.
std::string_view build_stamp();
}  // namespace vx
