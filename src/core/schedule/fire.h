// What a schedule's run leaves behind: its history rows, the reading of a
// paced loop's `WAKE:` line, and the decision after a run (next time, back-off,
// pause, end) together with the line the person is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schedule/list.h"

namespace vx::core::schedule {

// The longest a paced loop may sleep between runs, in seconds.
inline constexpr uint64_t kLongestLoopWait = 3600;
inline constexpr size_t kHistoryRows = 16;

// What a paced loop's answer asked for.
struct WakeLine {
  enum class Kind : uint8_t { None, After, Stop };
  Kind kind = Kind::None;
  uint64_t seconds = 0;
  std::string note;
};

[[nodiscard]] WakeLine read_wake_line(std::string_view answer, int64_t now, const LocalZone& zone);

// How a fired run ended, as the interface saw it.
struct RunOutcome {
  std::optional<std::string> pause_text;  // set: the schedule pauses with it at once
  bool stopped_by_esc = false;
  std::optional<std::string> error;
  std::string answer;
  uint64_t cents = 0;
  std::optional<int64_t> limit_resets_at;
};

// Marks of a history row.
inline constexpr uint8_t kMarkRunning = 0, kMarkOk = 1, kMarkFailed = 2, kMarkStopped = 3,
                         kMarkSaid = 4, kMarkSkipped = 5, kMarkMissed = 6;

// Appends a row, dropping the oldest so that at most 16 stay.
void record_schedule_run(ScheduleEntry& entry, int64_t slot, int64_t fired, uint8_t mark,
                         std::string line);
// The newest running row of that slot becomes skipped with the line; without
// one a skipped row is recorded. Nothing when no schedule has the id.
void mark_run_skipped(ScheduleList& list, std::string_view id, int64_t slot, int64_t fired,
                      std::string_view line);

// The shortest wait of a paced loop: the list's shortest interval, held at
// the longest wait so that the two bounds never cross.
[[nodiscard]] uint64_t shortest_loop_wait(const ScheduleLimits& limits);

// Decides the schedule's next run after a run ended with `mark`; the message
// for the person, or none. Called under the list's lock, after the run's
// history row was written. `ceiling_cents` 0: no per-run ceiling.
[[nodiscard]] std::optional<std::string> schedule_fire(ScheduleEntry& entry,
                                                       const RunOutcome& outcome, uint8_t mark,
                                                       uint64_t ceiling_cents,
                                                       uint64_t shortest_wait, int64_t now,
                                                       const LocalZone& zone);

}  // namespace vx::core::schedule
