// The report of a broken invariant.
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace vx::platform {
void assert_failed(const char* expr, const char* file, int line, const char* msg) {
  std::fprintf(stderr, "vexmoor: internal error: %s failed at %s:%d%s%s\n", expr, file, line,
               (msg && *msg) ? ": " : "", msg ? msg : "");
  std::fflush(stderr);
  std::abort();
}
}  // namespace vx::platform
