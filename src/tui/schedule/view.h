// What the App keeps of the session's schedules: the window's rows and
// selection, the firings waiting to become turns, the run under way and the
// alarm that wakes the interface when the next one comes due.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/schedule/tick.h"

namespace vx::tui {

class Alarm;

// One row of the schedule window.
struct ScheduleRow {
  std::string id;
  std::string mark;    // "◷" fires once, "↻" every other kind
  std::string prompt;  // one line
  std::string state;   // state word, or the next fire time, or "running"
  std::string when;    // the when-expression as written
  std::string detail;  // the line under the list for the selected row
  bool armed = false;
  bool paused = false;
  std::optional<std::int64_t> next;
};

// The schedule run under way: what its end is measured against.
struct ScheduleRunState {
  std::optional<std::string> id;  // none: no run under way
  std::optional<std::string> stop_text;
  std::int64_t slot = 0;
  std::int64_t deadline = 0;  // wall clock, Unix seconds
  std::uint32_t steps = 0;    // model replies of this run so far
  bool paced = false;         // a self-paced loop's run: its answer ends with a `WAKE:` line
};

struct ScheduleView {
  // The window.
  bool open = false;
  std::vector<ScheduleRow> rows;
  std::size_t selected = 0;
  std::size_t first = 0;
  bool delete_armed = false;
  bool built = false;
  std::uint64_t seen_revision = 0;
  // Firing.
  std::deque<core::schedule::ScheduleFiring> queue;
  ScheduleRunState run;
  std::uint32_t runs_in_a_row = 0;
  bool cap_shown = false;
  std::optional<std::int64_t> typing_hold;
  // Set by the host: the alarm whose thread sends the schedule tick.
  std::shared_ptr<Alarm> alarm;
};

}  // namespace vx::tui
