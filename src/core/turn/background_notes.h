// What happened outside the model's own calls, gathered for the turn at its
// checkpoints: the answer notes of subagents that finished, joined with the
// note about background jobs that ended unseen.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::core {

// One finished subagent's answer note.
struct CrewNote {
  std::string name;
  std::string detail;
  std::string text;
};

// The answer notes of finished subagents, handed to the turn exactly once.
// Shared between the subagent runners and the turn's thread.
struct CrewNotes {
  std::mutex mu;
  std::vector<CrewNote> queue;  // guarded by mu
  bool pending = false;         // guarded by mu
};

void post_crew_note(CrewNotes& crew, CrewNote note);

// Takes every queued note (the queue is emptied) when the pending flag is set;
// their texts joined by a blank line, or none.
std::optional<std::string> take_crew_notes(CrewNotes& crew);

// The job note, a blank line and the subagent notes; either alone; or none.
std::optional<std::string> join_turn_input_notes(std::optional<std::string> jobs,
                                                 std::optional<std::string> crew);

}  // namespace vx::core
