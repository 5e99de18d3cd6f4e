// Waits that a cancel flag cuts short: the retry waits of a model request and
// the road's waits for a usage window, all on the clock seam so that tests
// never sleep.
#pragma once

#include <chrono>
#include <optional>

#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::platform {

// Waits the duration in slices of at most 100 ms, looking at the flag before
// each; true when the time passed, false when the flag is (or becomes) set.
bool sleep_until_or_cancel(std::chrono::nanoseconds duration,
                           const std::optional<CancelFlag>& cancel,
                           const Clock& clock = system_clock());
bool is_cancelled(const std::optional<CancelFlag>& cancel);

}  // namespace vx::platform
