// What a quit would lose, said once before it happens: schedules that will
// not run once the session ends, background jobs and subagents that would
// be stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::tui {

struct App;

// The armed schedules, and of them the one-time ones a resume leaves armed (the person's
// reminders) and the one-time ones it pauses (the model's).
struct ArmedSchedules {
  std::uint64_t armed = 0;
  std::uint64_t kept = 0;
  std::uint64_t paused_once = 0;
};

// The warnings' texts for the counts (translated); none when the count is 0.
[[nodiscard]] std::optional<std::string> schedules_warning(const ArmedSchedules& n);
[[nodiscard]] std::optional<std::string> work_warning(std::uint64_t jobs, std::uint64_t subagents);

// The first warning this quit has not given yet, marked as given; none when
// the quit may go ahead. Reads the schedule list under its lock and the job
// table under its own.
[[nodiscard]] std::optional<std::string> next_quit_warning(App& app);

}  // namespace vx::tui
