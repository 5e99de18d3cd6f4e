// Build values of the version line.
#include "version.h"

#include "build_info.h"

namespace vx {
std::string_view version_line() {
  return "vexmoor " VX_VERSION " \xC2\xB7 " VX_COMMIT " \xC2\xB7 " VX_BUILD_TIME " UTC\n";
}
std::string_view version_text() {
  return VX_VERSION " \xC2\xB7 " VX_COMMIT " \xC2\xB7 " VX_BUILD_TIME " UTC";
}
}  // namespace vx
