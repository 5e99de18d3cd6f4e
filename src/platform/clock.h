// The clock seam: parsers and time-outs take "now" from their caller, and the
// callers take it from a Clock so tests can move time without sleeping.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>

namespace vx::platform {

using MonoTime = std::chrono::steady_clock::time_point;

// Thread-safe implementations only.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime mono_now() const = 0;
  // Wall-clock time as nanoseconds since 1970 (negative before it).
  virtual int64_t wall_ns() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

// The real clock of the process; lives forever.
const Clock& system_clock();

// A clock that moves only when told; sleeping advances it.
class FakeClock final : public Clock {
 public:
  MonoTime mono_now() const override { return MonoTime(std::chrono::nanoseconds(mono_ns_.load())); }
  int64_t wall_ns() const override { return wall_ns_.load(); }
  void sleep_for(std::chrono::nanoseconds d) const override { advance(d); }
  void advance(std::chrono::nanoseconds d) const {
    mono_ns_ += d.count();
    wall_ns_ += d.count();
  }
  void set_wall_ns_for_tests(int64_t ns) { wall_ns_ = ns; }

 private:
  mutable std::atomic<int64_t> mono_ns_{1'000'000'000};
  mutable std::atomic<int64_t> wall_ns_{1'700'000'000'000'000'000};
};

}  // namespace vx::platform
