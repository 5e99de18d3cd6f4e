// The session's schedules: the list behind its mutex with its limits and
// waker, the building of a new entry with its first firing and expiry, the
// cancel, pause and resume rules, and the words of a schedule's state and kind.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule/when.h"
#include "core/session/schedule_record.h"
#include "core/zone.h"

namespace vx::core::schedule {

using session::ScheduleEntry;

inline constexpr size_t kMaxSchedules = 50;
inline constexpr size_t kMaxSchedulePrompt = 4096;

struct ScheduleRequest {
  std::string when_text;
  std::string prompt;
  ScheduleWhen when;
  bool is_reminder = false;
  bool set_by_model = false;
  bool run_now = false;
};

// The limits of the settings' `schedule_` keys, with their defaults.
struct ScheduleLimits {
  uint32_t run_steps = 30;
  uint32_t run_minutes = 10;
  uint32_t run_cents = 50;
  uint32_t day_cents = 500;
  uint32_t day_cents_ceiling = 0;
  uint32_t lifetime_days = 7;
  uint32_t min_interval = 60;
  uint32_t turns = 8;
};

struct ScheduleList {
  std::vector<ScheduleEntry> entries;
  ScheduleLimits limits;
  uint64_t revision = 0;
  uint32_t id_counter = 0;
  // The fire times of the last hour, all schedules together, and the spend of
  // the local day for all schedules (the tick's guards).
  std::vector<int64_t> last_hour;
  int64_t day = 0;
  uint64_t day_cents = 0;
};

// The list and its waker, each behind its own mutex; shared by the session's
// tools, front ends and runner.
struct ScheduleHandle {
  std::mutex mu;
  ScheduleList list;
  std::mutex waker_mu;
  std::function<void()> waker;
};

// Checks the request and appends the entry; the new id or the refusal.
// Called with the list's mutex held.
[[nodiscard]] std::expected<std::string, std::string> build_schedule(ScheduleList& list,
                                                                     ScheduleRequest request,
                                                                     int64_t now,
                                                                     const LocalZone& zone);
// Called with the list's mutex held.
bool remove_schedule_by_id(ScheduleList& list, std::string_view id);
// Calls the installed waker; the list's mutex must not be held.
void wake_scheduler(ScheduleHandle& handle);

// An armed schedule becomes paused; the error says why not.
[[nodiscard]] std::optional<std::string> pause_schedule(ScheduleList& list, std::string_view id,
                                                        std::string_view reason);
// Schedules read back on a resume replace the list: armed ones pause (one-time
// reminders stay armed), a run left going is marked ended.
void pause_schedules_on_resume(ScheduleList& list, std::vector<ScheduleEntry> loaded);
// Whether a resume leaves this armed schedule armed: only a person's one-time reminder,
// so that it still rings; a one-time schedule the model set is paused as a recurring one is.
[[nodiscard]] bool stays_armed_on_resume(const ScheduleEntry& e);

[[nodiscard]] std::string_view schedule_state_word(ScheduleEntry::State state);
[[nodiscard]] std::string_view schedule_kind_word(const session::ScheduleWhen& when, bool reminder);
// The mark of a run by its state, in English ("⋯", "√", "×", "!", "√", "skipped", "missed";
// "?" for a state this build does not know).
[[nodiscard]] std::string_view schedule_run_mark(std::uint8_t mark);
// The places in `list.entries` of the schedules the sidebar lists, in its order: armed
// before paused, each soonest first, those without a next time last.
[[nodiscard]] std::vector<std::size_t> side_schedule_order(const ScheduleList& list);

}  // namespace vx::core::schedule
