// Schedules and reminders as the session log holds them: the entries of a
// `schedule` record, their writer and a reader that drops an entry that
// cannot stand while keeping the rest, and keeps keys it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/jsonw.h"

namespace vx::core::session {

struct ScheduleWhen {
  enum class Kind : uint8_t { At, Every, Cron, Paced };
  Kind kind = Kind::At;
  int64_t at = 0;
  uint64_t every = 0;
  int64_t anchor = 0;
  std::string cron;
  bool operator==(const ScheduleWhen&) const = default;
};

struct ScheduleRun {
  int64_t slot = 0;
  int64_t fired = 0;
  uint8_t mark = 0;  // running, ok, failed, stopped, said, skipped, missed
  std::string line;
  uint64_t cents = 0;
  uint64_t tokens = 0;
  bool operator==(const ScheduleRun&) const = default;
};

struct ScheduleEntry {
  enum class Origin : uint8_t { Model, Person };
  enum class Placement : uint8_t { Here, Apart, Out };
  enum class State : uint8_t { Armed, Paused, Done, Expired };

  std::string id;
  Origin origin = Origin::Person;
  bool remind = false;
  ScheduleWhen when;
  std::string said;
  std::string prompt;
  Placement placement = Placement::Here;
  State state = State::Armed;
  std::string why;  // for Paused and Done
  int64_t created = 0;
  std::optional<int64_t> expires, next, last_slot, last_fired;
  uint32_t runs = 0;
  uint8_t fails = 0;
  uint8_t silent = 0;
  int64_t day = 0;
  uint64_t day_cents = 0;
  uint64_t cents = 0;
  uint64_t tokens = 0;
  std::vector<ScheduleRun> history;
  std::string kept;  // unknown `"key":value` members, comma-separated, verbatim
  bool operator==(const ScheduleEntry&) const = default;
};

// Whether a five-field cron expression (minute hour day month weekday) reads.
bool cron_is_valid(std::string_view expr);

void write_schedule_list(const std::vector<ScheduleEntry>& list, json::JsonWriter& w);
[[nodiscard]] json::JsonResult<std::vector<ScheduleEntry>> read_schedule_list(json::JsonCursor& c);

}  // namespace vx::core::session
