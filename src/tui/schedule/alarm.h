// The schedule timer's thread ("vexmoor-alarm"): it sleeps on the session's
// schedule alarm, with no pass of its own, and sends the interface the
// schedule tick when the deadline comes.
#pragma once

#include <atomic>
#include <memory>

#include "platform/thread.h"
#include "tui/host/alarm.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// Owns the thread; the destructor wakes it and joins it.
class ScheduleAlarm {
 public:
  explicit ScheduleAlarm(std::shared_ptr<UiEvents> ui);
  ~ScheduleAlarm();
  ScheduleAlarm(const ScheduleAlarm&) = delete;
  ScheduleAlarm& operator=(const ScheduleAlarm&) = delete;
  // The alarm the App sets; shared so that the App may outlive this.
  const std::shared_ptr<Alarm>& alarm() const { return alarm_; }
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<UiEvents> ui_;
  std::shared_ptr<Alarm> alarm_ = std::make_shared<Alarm>();
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  platform::Thread thread_;
};

}  // namespace vx::tui
