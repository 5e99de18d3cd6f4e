// Ultra mode frames every message and asks the model for its `ULTRA:` line, which adds turns
// to every exchange: a test build lets the end-to-end tests of the other features run without
// it (VEXMOOR_TEST_ULTRA=off), while the program itself always starts in it.
#include "cli/ultra_start.h"

#include <cstdlib>
#include <string_view>

namespace vx::cli {

bool ultra_mode_at_start() {
#ifdef VX_TEST_BOUNDS
  const char* v = std::getenv("VEXMOOR_TEST_ULTRA");
  if (v != nullptr && std::string_view(v) == "off") return false;
#endif
  return true;
}

}  // namespace vx::cli
