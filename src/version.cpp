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
std::string_view build_stamp() {
  return "{\"v\":\"" VX_VERSION "\",\"c\":\"" VX_COMMIT "\",\"h\":\"" VX_COMMIT_FULL
         "\",\"d\":" VX_STR(VX_BUILD_EPOCH) ",\"ch\":\"dev\",\"t\":\"" VX_TARGET
                                            "\",\"f\":1,\"abi\":1}";
}
}  // namespace vx
