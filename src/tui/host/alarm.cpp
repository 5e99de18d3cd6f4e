// The deadline timer is a timerfd on the wall clock, absolute and cancelled
// when the clock is set, so a changed clock re-arms it instead of letting it
// fire late; an eventfd carries the wake-ups. Every failure falls back to
// the plain 2-second pass.
#include "tui/host/alarm.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

using namespace std::chrono_literals;
constexpr auto kPass = 2s;

std::int64_t wall_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void sleep_pass() {
  timespec req{2, 0}, rem{};
  while (::nanosleep(&req, &rem) < 0 && errno == EINTR) req = rem;
}

void arm_relative_ms(int timer, std::int64_t ms) {
  if (ms < 1) ms = 1;
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  (void)::timerfd_settime(timer, 0, &spec, nullptr);
}

// Saturating D * 1000 - now, in milliseconds.
std::int64_t ms_until(std::int64_t deadline_s) {
  constexpr std::int64_t kMax = INT64_MAX / 1000;
  std::int64_t d_ms = deadline_s > kMax ? INT64_MAX : deadline_s * 1000;
  return d_ms - wall_ms();  // the wall clock is past the epoch: no overflow
}

bool normal_name(std::string_view c) {
  return !c.empty() && c != "." && c != "..";
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

void Alarm::set_deadline(std::int64_t seconds) {
  if (deadline_.exchange(seconds) == seconds) return;
  std::shared_ptr<AlarmHandle> handle;
  {
    std::lock_guard lock(mu_);
    handle = handle_;
  }
  if (!handle) return;
  const std::uint64_t one = 1;
  ssize_t n;
  do n = ::write(handle->wake.get(), &one, sizeof one);
  while (n < 0 && errno == EINTR);
}

bool Alarm::clear_deadline(std::int64_t seen) {
  return deadline_.compare_exchange_strong(seen, 0);
}

std::shared_ptr<AlarmHandle> alarm_new(Alarm* alarm) {
  if (!alarm) return nullptr;
  auto handle = std::make_shared<AlarmHandle>();
  handle->wake = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  handle->timer = platform::UniqueFd(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!handle->wake || !handle->timer) return nullptr;
  {
    std::lock_guard lock(alarm->mu_);
    if (alarm->handle_) return nullptr;  // one waiting loop per alarm
    alarm->handle_ = handle;
  }
  alarm_arm(*handle, *alarm);
  return handle;
}

void alarm_arm(const AlarmHandle& handle, const Alarm& alarm) {
  const std::int64_t d = alarm.deadline();
  itimerspec spec{};
  if (d <= 0) {
    (void)::timerfd_settime(handle.timer.get(), 0, &spec, nullptr);
    return;
  }
  spec.it_value.tv_sec = static_cast<time_t>(d);
  if (::timerfd_settime(handle.timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec,
                        nullptr) == 0)
    return;
  arm_relative_ms(handle.timer.get(), ms_until(d));
}

bool alarm_wait(const AlarmHandle* handle, const Alarm* alarm) {
  if (!handle || !alarm) {
    sleep_pass();
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + kPass;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    int timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
    pollfd fds[2] = {{handle->wake.get(), POLLIN, 0}, {handle->timer.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r == 0) return false;
    if (r < 0) {
      if (errno != EINTR) {
        sleep_pass();
        return false;
      }
      alarm_arm(*handle, *alarm);
      continue;
    }
    if (fds[1].revents != 0) {
      std::uint64_t expirations = 0;
      ssize_t n = ::read(handle->timer.get(), &expirations, sizeof expirations);
      if (n < 0) {
        // ECANCELED: the wall clock was set; the deadline is measured anew.
        if (errno == ECANCELED) alarm_arm(*handle, *alarm);
        continue;
      }
      const std::int64_t d = alarm->deadline();
      if (d > 0 && wall_ms() / 1000 < d) {
        arm_relative_ms(handle->timer.get(), ms_until(d));
        continue;
      }
      return true;
    }
    std::uint64_t count = 0;
    (void)!::read(handle->wake.get(), &count, sizeof count);
    alarm_arm(*handle, *alarm);
  }
}

bool alarm_wait_for_change(const AlarmHandle& handle, const Alarm& alarm) {
  return alarm_wait_with(handle, alarm, -1, -1) == AlarmWake::Deadline;
}

AlarmWake alarm_wait_with(const AlarmHandle& handle, const Alarm& alarm, int other,
                          int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int timeout = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd fds[3] = {{handle.wake.get(), POLLIN, 0},
                     {handle.timer.get(), POLLIN, 0},
                     {other, POLLIN, 0}};
    const int r = ::poll(fds, other >= 0 ? 3 : 2, timeout);
    if (r == 0) return AlarmWake::Timeout;
    if (r < 0) {
      if (errno == EINTR) continue;
      sleep_pass();
      return AlarmWake::Failed;
    }
    if (fds[1].revents != 0) {
      std::uint64_t expirations = 0;
      if (::read(handle.timer.get(), &expirations, sizeof expirations) < 0) {
        // ECANCELED: the wall clock was set; the deadline is measured anew.
        if (errno == ECANCELED) alarm_arm(handle, alarm);
        continue;
      }
      const std::int64_t d = alarm.deadline();
      if (d <= 0) continue;
      if (wall_ms() / 1000 < d) {
        arm_relative_ms(handle.timer.get(), ms_until(d));
        continue;
      }
      return AlarmWake::Deadline;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(handle.wake.get(), &count, sizeof count);
      alarm_arm(handle, alarm);
      return AlarmWake::Changed;
    }
    if (other >= 0 && fds[2].revents != 0) return AlarmWake::Ready;
  }
}

void collect_watch_entries(std::vector<WatchEntry>& entries) {
  const std::size_t n = entries.size();
  for (std::size_t i = 0; i < n; ++i) {
    const WatchEntry& e = entries[i];
    if (e.file_name.empty() || e.kind == kNoLinkFollowKind) continue;
    const std::string path = join(e.directory, e.file_name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    char buf[4096];
    ssize_t len = ::readlink(path.c_str(), buf, sizeof buf);
    if (len <= 0 || static_cast<std::size_t>(len) == sizeof buf) continue;
    std::string_view target =
        trim_trailing_slashes(std::string_view(buf, static_cast<std::size_t>(len)));
    std::size_t slash = target.rfind('/');
    if (slash == std::string_view::npos) continue;  // a bare name
    std::string_view name = target.substr(slash + 1);
    if (!normal_name(name) || !platform::utf8_is_valid(name)) continue;
    std::string_view dir = target.substr(0, slash);
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty()) continue;  // a name directly under the root
    entries.push_back({std::string(dir), std::string(name), e.kind});
  }
}

}  // namespace vx::tui
