// Background notes: the subagents' end notes and the job note, joined for the turn.
#include "core/turn/background_notes.h"

#include <algorithm>

namespace vx::core {
std::optional<std::string> join_turn_input_notes(std::optional<std::string> jobs,
                                                 std::optional<std::string> crew) {
  if (jobs && jobs->empty()) jobs.reset();
  if (crew && crew->empty()) crew.reset();
  if (jobs && crew) return *jobs + "\n\n" + *crew;
  if (jobs) return jobs;
  return crew;
}

}  // namespace vx::core
