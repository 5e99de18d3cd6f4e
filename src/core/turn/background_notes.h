// What happened outside the model's own calls, gathered for the turn at its
// checkpoints: the answer notes of subagents that finished, joined with the
// note about background jobs that ended unseen; and the walk over remembered
// facts that offers those matching the person's message for recall.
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

// A remembered fact as the recall walk reads it. `scope` is the store's own
// number for the project or the global scope.
struct RecallFact {
  int scope = 0;
  std::string_view key;
  bool deleted = false;
  std::span<const std::string> key_words;
  std::span<const std::string> text_words;  // the other words the store indexes
};

// A fact already recalled in this session.
struct RecalledFact {
  int scope = 0;
  std::string key;
  friend bool operator==(const RecalledFact&, const RecalledFact&) = default;
};

// A walk over lists of facts, list by list and fact by fact; it keeps its
// place across calls. The spans must outlive the walk.
struct RecallWalk {
  std::span<const std::vector<RecallFact>> sources;
  std::span<const RecalledFact> recalled;
  std::span<const std::string> terms;  // the words of the person's message
  size_t list = 0;
  size_t index = 0;
};

// The next fact not deleted and not recalled before that scores more than 1:
// 3 points for each term among its key words, else 1 for a term among its
// other words. None when the sources are exhausted.
std::optional<std::pair<uint32_t, const RecallFact*>> next_recall_candidate(RecallWalk& walk);

}  // namespace vx::core
