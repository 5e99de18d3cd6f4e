// Background notes and recall candidates.
#include "core/turn/background_notes.h"

#include <algorithm>

namespace vx::core {
namespace {

bool contains(std::span<const std::string> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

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

std::optional<std::pair<uint32_t, const RecallFact*>> next_recall_candidate(RecallWalk& walk) {
  for (; walk.list < walk.sources.size(); ++walk.list, walk.index = 0) {
    const std::vector<RecallFact>& facts = walk.sources[walk.list];
    while (walk.index < facts.size()) {
      const RecallFact& fact = facts[walk.index++];
      if (fact.deleted) continue;
      const bool seen = std::any_of(
          walk.recalled.begin(), walk.recalled.end(),
          [&](const RecalledFact& r) { return r.scope == fact.scope && r.key == fact.key; });
      if (seen) continue;
      uint32_t score = 0;
      for (const std::string& term : walk.terms) {
        if (contains(fact.key_words, term))
          score += 3;
        else if (contains(fact.text_words, term))
          score += 1;
      }
      if (score > 1) return std::pair<uint32_t, const RecallFact*>{score, &fact};
    }
  }
  return std::nullopt;
}

}  // namespace vx::core
