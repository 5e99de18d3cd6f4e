// Background notes: the subagents' answer notes and the job note, joined for the turn.
#include "core/turn/background_notes.h"

#include <algorithm>

namespace vx::core {
void post_crew_note(CrewNotes& crew, CrewNote note) {
  std::lock_guard lock(crew.mu);
  crew.queue.push_back(std::move(note));
  crew.pending = true;
}

std::optional<std::string> take_crew_notes(CrewNotes& crew) {
  std::vector<CrewNote> taken;
  {
    std::lock_guard lock(crew.mu);
    if (!crew.pending) return std::nullopt;
    crew.pending = false;
    taken.swap(crew.queue);
  }
  if (taken.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += taken[i].text;
  }
  return joined;
}

std::optional<std::string> join_turn_input_notes(std::optional<std::string> jobs,
                                                 std::optional<std::string> crew) {
  if (jobs && jobs->empty()) jobs.reset();
  if (crew && crew->empty()) crew.reset();
  if (jobs && crew) return *jobs + "\n\n" + *crew;
  if (jobs) return jobs;
  return crew;
}

}  // namespace vx::core
