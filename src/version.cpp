// Build values of the version line and the build stamp.
#include "version.h"

#include "build_info.h"

// A build directory made before the stamp had these values.
#ifndef VX_COMMIT_FULL
#define VX_COMMIT_FULL ""
#endif
#ifndef VX_BUILD_EPOCH
#define VX_BUILD_EPOCH 0
#endif
#if defined(__x86_64__)
#define VX_TARGET "x86_64-unknown-linux-gnu"
#elif defined(__aarch64__)
#define VX_TARGET "aarch64-unknown-linux-gnu"
#else
#define VX_TARGET "unknown-linux"
#endif
#define VX_STR2(x) #x
#define VX_STR(x) VX_STR2(x)

namespace vx {
std::string_view version_line() {
  return "vexmoor " VX_VERSION " \xC2\xB7 " VX_COMMIT " \xC2\xB7 " VX_BUILD_TIME " UTC\n";
}
std::string_view version_text() {
  return VX_VERSION " \xC2\xB7 " VX_COMMIT " \xC2\xB7 " VX_BUILD_TIME " UTC";
}
// The stamp lives once, behind its marker, so the running program reads the same text that any
// process finds by scanning this file; `used` keeps the linker from dropping the marker. Not
// const: a constant array's value is copied into the debug information as well, and the file
// would hold the marker twice.
namespace {
[[gnu::used]] char kStampBytes[] =
    "\0VEXMOOR-STAMP\0{\"v\":\"" VX_VERSION "\",\"c\":\"" VX_COMMIT "\",\"h\":\"" VX_COMMIT_FULL
    "\",\"d\":" VX_STR(VX_BUILD_EPOCH) ",\"ch\":\"dev\",\"t\":\"" VX_TARGET "\",\"f\":1,\"abi\":1}";
constexpr size_t kMarkerSize = 15;
}  // namespace

std::string_view build_stamp() {
  return std::string_view(kStampBytes + kMarkerSize, sizeof kStampBytes - 1 - kMarkerSize);
}
}  // namespace vx
