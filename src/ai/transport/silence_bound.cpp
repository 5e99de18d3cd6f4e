// How long an outside program may stay silent before its watchdog ends it.
#include "ai/transport/silence_bound.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vx::ai {

std::chrono::nanoseconds silence_bound(std::chrono::nanoseconds nominal) {
#ifdef VX_TEST_BOUNDS
  // Only a build with its tests (VX_TESTS) compiles this in, never a release build:
  // VEXMOOR_TEST_SILENCE_DIVISOR=N (1 to 1000) divides every silence limit of the
  // outside programs' watchdogs by N, so a test shows the 20 s and 300 s silences
  // with the same programs and the same words, only sooner. The cancel grace is not
  // a silence and keeps its length.
  static const long divisor = [] {
    const char* v = std::getenv("VEXMOOR_TEST_SILENCE_DIVISOR");
    if (!v) return 1L;
    std::string_view text(v);
    long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n < 1 || n > 1000) return 1L;
    return n;
  }();
  return nominal / divisor;
#else
  return nominal;
#endif
}

}  // namespace vx::ai
