// The schedule timer's thread.
#include "tui/schedule/alarm.h"

namespace vx::tui {

ScheduleAlarm::ScheduleAlarm(std::shared_ptr<UiEvents> ui) : ui_(std::move(ui)) {
  std::shared_ptr<AlarmHandle> handle = alarm_new(alarm_.get());
  if (!handle) return;  // no timer: schedules fire on the other ticks only
  auto started = platform::Thread::start(
      "vexmoor-alarm", 0, [ui = ui_, alarm = alarm_, stopping = stopping_, handle] {
        while (!stopping->load()) {
          if (!alarm_wait_for_change(*handle, *alarm)) continue;
          if (stopping->load()) break;
          // Cleared first: the tick arming the same second again still wakes us.
          (void)alarm->clear_deadline(alarm->deadline());
          if (!ui->send(ScheduleTick{})) break;
        }
      });
  if (started) thread_ = std::move(*started);
}

ScheduleAlarm::~ScheduleAlarm() {
  if (!thread_.joinable()) return;
  stopping_->store(true);
  // A changed deadline wakes the waiting thread at once.
  const std::int64_t d = alarm_->deadline();
  alarm_->set_deadline(d == -1 ? -2 : -1);
  thread_.join();
}

}  // namespace vx::tui
