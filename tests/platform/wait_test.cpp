// Waits that a cancel flag cuts short.
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::platform {
namespace VX_UNITY_ID {

// A fake clock that remembers each sleep.
struct CountingClock final : Clock {
  FakeClock inner;
  mutable std::vector<std::chrono::nanoseconds> sleeps;
  MonoTime mono_now() const override { return inner.mono_now(); }
  int64_t wall_ns() const override { return inner.wall_ns(); }
  void sleep_for(std::chrono::nanoseconds d) const override {
    sleeps.push_back(d);
    inner.sleep_for(d);
  }
};

TEST(WaitTest, WaitsSleepInSlicesAndEndOnCancel) {
  using std::chrono::milliseconds;
  CountingClock clock;
  CancelFlag flag;
  EXPECT_TRUE(sleep_until_or_cancel(milliseconds(250), flag, clock));
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{
                              milliseconds(100), milliseconds(100), milliseconds(50)}));
  clock.sleeps.clear();
  flag.set();
  EXPECT_FALSE(sleep_until_or_cancel(milliseconds(250), flag, clock));
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(is_cancelled(flag));
  EXPECT_FALSE(is_cancelled(std::nullopt));
}

}  // namespace
}  // namespace vx::platform
