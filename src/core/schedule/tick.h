// The scheduler's pass over the session's schedules at a wall-clock second:
// which due slots run, which were missed while the machine slept, which a
// guard skips or pauses, and the next time of each; plus the arming again of
// a paused schedule by the person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schedule/list.h"

namespace vx::core::schedule {

// One due run, from the tick or from the person's "run now".
struct ScheduleFiring {
  bool late = false;  // 91 seconds or more after its due time
  uint64_t late_by = 0;
  std::string id;
  int64_t due = 0;
  uint32_t passed_by = 0;
  bool reminder = false;
  bool last_run = false;
  bool by_person = false;
};

struct TickResult {
  std::vector<ScheduleFiring> firings;
  std::vector<std::string> notices;  // without the leading "↻ "
};

inline constexpr int64_t kMissedAfter = 43'200;
inline constexpr uint64_t kLateFrom = 91;
inline constexpr size_t kRunsPerHour = 60;

// Under the list's lock: every armed schedule whose next time is at or
// before `now` (Unix seconds).
[[nodiscard]] TickResult tick_schedules(ScheduleList& list, int64_t now, const LocalZone& zone);

// The earliest next time among armed schedules.
[[nodiscard]] std::optional<int64_t> earliest_next_fire(const ScheduleList& list);

// The first slot of a recurring schedule strictly after `t`; none for other
// kinds or when a cron expression never matches again.
[[nodiscard]] std::optional<int64_t> next_slot_after(const ScheduleEntry& e, int64_t t,
                                                     const LocalZone& zone);

// The person's resume: the schedule armed again from now. The answer's text
// (English, to be translated), or none when no schedule has the id.
[[nodiscard]] std::optional<std::string> arm_schedule_again(ScheduleList& list,
                                                            std::string_view id, int64_t now,
                                                            const LocalZone& zone);

}  // namespace vx::core::schedule
