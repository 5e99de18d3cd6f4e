// How long an outside program may stay silent before its watchdog ends it. Test builds
// may shorten the bounds so that the 20 s and 300 s silences can be shown in seconds.
#pragma once

#include <chrono>

namespace vx::ai {

// The bound a watchdog waits out for a nominal silence limit. The nominal limit is
// what the failure text names; only test builds ever return anything else.
[[nodiscard]] std::chrono::nanoseconds silence_bound(std::chrono::nanoseconds nominal);

}  // namespace vx::ai
