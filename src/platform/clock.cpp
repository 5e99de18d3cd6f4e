// The process's real clock.
#include "platform/clock.h"

#include <thread>

namespace vx::platform {
namespace {
class SystemClock final : public Clock {
 public:
  MonoTime mono_now() const override { return std::chrono::steady_clock::now(); }
  int64_t wall_ns() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
};
}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}
}  // namespace vx::platform
