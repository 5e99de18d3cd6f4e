// The schedule tools (remind, cron_create, cron_list, cron_delete): the
// model's arguments taken to the session's schedule service and its answers
// worded for the model. The service itself (the `when` grammar, the rules an
// entry must meet, firing) lives with the schedules; the tools reach it
// through ScheduleService.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"

namespace vx::tools {

// The session's schedule handle as the tools use it. Thread-safe: each
// operation takes the schedule list's mutex for itself; none is held across
// calls.
class ScheduleService {
 public:
  enum class When { At, Every, Cron, Loop };
  enum class State { Armed, Paused, Done, Expired };
  struct Run {
    uint8_t outcome = 0;  // 0 running, 1 succeeded, 2 failed, 3, 4, 5 skipped, 6 missed
    std::string text;
  };
  struct Entry {
    std::string id;
    bool reminder = false;
    When kind = When::At;
    std::string when;
    State state = State::Armed;
    std::optional<int64_t> next_fire;
    std::vector<Run> runs;  // oldest first
  };
  // A parsed `when`: opaque to the tools beyond the words after the time.
  struct ParsedWhen {
    std::string expression;
    std::string trailing_words;
    uint64_t token = 0;  // the service's handle on the parsed timing
  };

  virtual ~ScheduleService() = default;
  // parse_when in the session's zone, marked as called by the model's tools.
  virtual std::expected<ParsedWhen, std::string> parse_when(std::string_view when, int64_t now) = 0;
  // build_schedule under the list's lock: the new id, or the refusal.
  virtual std::expected<std::string, std::string> build_schedule(const ParsedWhen& when,
                                                                 std::string_view prompt,
                                                                 int64_t now) = 0;
  virtual void wake_scheduler() = 0;
  virtual std::vector<Entry> entries() = 0;
  virtual bool remove_schedule_by_id(std::string_view id) = 0;
  // Weekday and hour:minute in the local zone, English.
  virtual std::string format_fire_time(int64_t at, int64_t now) = 0;
  // ", next {} (in {})" of the next firing, English (it goes to the model).
  virtual std::string describe_next_run(int64_t next, int64_t now) = 0;
};

core::ToolOutput add_schedule(ScheduleService& s, std::string_view when, std::string_view prompt,
                              int64_t now);
core::ToolOutput list_schedules(ScheduleService& s, int64_t now);
core::ToolOutput cancel_schedule(ScheduleService& s, std::string_view id);

// The first non-blank line, trimmed, cut to `limit` characters with "…".
std::string clip_line(std::string_view text, size_t limit);

}  // namespace vx::tools
