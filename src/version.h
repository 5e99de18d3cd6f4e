// The version line, fixed when the program is built.
#pragma once

#include <string_view>

namespace vx {
// "vexmoor VERSION · COMMIT · DD.MM HH:MM UTC\n"
std::string_view version_line();
// The middle of the version line: version, commit and build time.
std::string_view version_text();
}  // namespace vx
