// The report of a broken invariant.
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VX_SOURCE_ROOT
#define VX_SOURCE_ROOT ""
#endif

namespace vx::platform {
void assert_failed(const char* expr, const char* file, int line, const char* msg) {
  // The report goes to a person, who has the sources and not the build machine's folders.
  const std::size_t root = std::strlen(VX_SOURCE_ROOT);
  if (root && std::strncmp(file, VX_SOURCE_ROOT, root) == 0) file += root;
  std::fprintf(stderr, "vexmoor: internal error: %s failed at %s:%d%s%s\n", expr, file, line,
               (msg && *msg) ? ": " : "", msg ? msg : "");
  std::fflush(stderr);
  std::abort();
}
}  // namespace vx::platform
