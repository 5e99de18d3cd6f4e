// Lets watch loops sleep between passes yet wake at once when a wall-clock
// deadline set elsewhere comes due (the alarm), and the files a watch loop
// follows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vx::tui {

// The descriptors one waiting loop waits on: an eventfd the setter writes to
// wake it and a timerfd on the wall clock for the deadline.
struct AlarmHandle {
  platform::UniqueFd wake;
  platform::UniqueFd timer;
};

// Shared between the threads that set the deadline and the one loop that
// waits. Thread-safe.
class Alarm {
 public:
  // Wall-clock seconds since the epoch; 0 or less means none.
  std::int64_t deadline() const { return deadline_.load(); }
  // Swaps the new deadline in; when it differs from the old one, a waiting
  // loop is woken to re-arm at once.
  void set_deadline(std::int64_t seconds);
  // Clears the deadline only when it still holds `seen` (a deadline set
  // meanwhile is kept). True when it was cleared.
  bool clear_deadline(std::int64_t seen);

 private:
  friend std::shared_ptr<AlarmHandle> alarm_new(Alarm* alarm);
  std::atomic<std::int64_t> deadline_{0};
  std::mutex mu_;
  std::shared_ptr<AlarmHandle> handle_;  // guarded by mu_; filled once
};

// The handle of the one loop that waits on `alarm`; none without an alarm,
// when the descriptors cannot be made, or when the alarm has a loop already.
// Arms the deadline.
[[nodiscard]] std::shared_ptr<AlarmHandle> alarm_new(Alarm* alarm);
// Sets the timer from the alarm's deadline, or removes it when there is none.
void alarm_arm(const AlarmHandle& handle, const Alarm& alarm);
// Waits at most 2 seconds; true when the deadline has come. Without a handle
// or alarm it sleeps 2 seconds and answers false.
[[nodiscard]] bool alarm_wait(const AlarmHandle* handle, const Alarm* alarm);
// Waits with no pass of its own: true when the deadline has come, false when
// the deadline was changed (the timer is armed again first) or the wait
// failed. Nothing wakes it while no deadline is set and none is changed.
[[nodiscard]] bool alarm_wait_for_change(const AlarmHandle& handle, const Alarm& alarm);

// What ended a wait_with.
enum class AlarmWake { Deadline, Changed, Ready, Timeout, Failed };
// As alarm_wait_for_change, and also ends when `other` (when not -1) becomes
// readable (Ready) or after `timeout_ms` (when not -1; Timeout). Failed: the
// wait itself failed, after a 2-second sleep so that a caller waiting again
// does not spin.
[[nodiscard]] AlarmWake alarm_wait_with(const AlarmHandle& handle, const Alarm& alarm, int other,
                                        int timeout_ms);

// One file a watch loop looks at: directory joined with file name. `kind` is
// the bit a change of it sets in the loop's 16-bit changed mask; bit 7 there
// means the alarm fired. Entries of kind 8 are never followed through links.
struct WatchEntry {
  std::string directory;
  std::string file_name;
  std::uint8_t kind = 0;
};

inline constexpr std::uint8_t kNoLinkFollowKind = 8;

// Appends, after the whole list was looked at, an entry for the target of
// every entry whose file is a symbolic link to a file in some directory.
void collect_watch_entries(std::vector<WatchEntry>& entries);

}  // namespace vx::tui
