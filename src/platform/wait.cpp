// Cancellable waits on the clock seam.
#include "platform/wait.h"

#include <algorithm>

namespace vx::platform {

bool is_cancelled(const std::optional<CancelFlag>& cancel) { return cancel && cancel->is_set(); }

bool sleep_until_or_cancel(std::chrono::nanoseconds duration,
                           const std::optional<CancelFlag>& cancel, const Clock& clock) {
  const MonoTime deadline = clock.mono_now() + duration;
  for (;;) {
    if (is_cancelled(cancel)) return false;
    const MonoTime now = clock.mono_now();
    if (now >= deadline) return true;
    // Slices keep a cancel noticed within a tenth of a second.
    clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(100)));
  }
}

}  // namespace vx::platform
