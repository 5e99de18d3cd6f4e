// Notes of finished subagents and the recall walk over remembered facts.
#include "core/turn/background_notes.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(BackgroundNotesTest, SubagentNotesAreHandedOverOnceAndJoinedAfterTheJobNote) {
  CrewNotes crew;
  EXPECT_EQ(take_crew_notes(crew), std::nullopt);
  post_crew_note(crew, {"scout", "", "scout found the bug"});
  post_crew_note(crew, {"fixer", "", "fixer wrote the patch"});
  EXPECT_EQ(take_crew_notes(crew), "scout found the bug\n\nfixer wrote the patch");
  EXPECT_EQ(take_crew_notes(crew), std::nullopt);

  EXPECT_EQ(join_turn_input_notes(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(join_turn_input_notes("jobs", std::nullopt), "jobs");
  EXPECT_EQ(join_turn_input_notes(std::nullopt, "crew"), "crew");
  EXPECT_EQ(join_turn_input_notes("jobs", "crew"), "jobs\n\ncrew");
}

TEST(BackgroundNotesTest, RecallOffersFactsThatScoreAboveOneAndNotTwice) {
  const std::vector<std::string> deploy_key = {"deploy", "server"};
  const std::vector<std::string> deploy_text = {"ssh", "port", "2222"};
  const std::vector<std::string> style_key = {"style"};
  const std::vector<std::string> style_text = {"tabs", "port"};
  const std::vector<std::string> both_text = {"tabs", "ssh"};
  const std::vector<std::vector<RecallFact>> sources = {
      {{0, "deploy server", false, deploy_key, deploy_text},
       {0, "old deploy", true, deploy_key, deploy_text}},
      {{1, "style", false, style_key, style_text}, {1, "editor", false, style_key, both_text}}};

  struct Case {
    std::vector<std::string> terms;
    std::vector<RecalledFact> recalled;
    std::vector<std::pair<uint32_t, std::string_view>> offered;
  };
  const Case cases[] = {
      {{"deploy"}, {}, {{3, "deploy server"}}},  // key word: 3; the deleted one skipped
      {{"port"}, {}, {}},                        // one ordinary word: 1, not enough
      {{"tabs", "ssh"}, {}, {{2, "editor"}}},    // two ordinary words
      {{"deploy"}, {{0, "deploy server"}}, {}},  // recalled before
      {{}, {}, {}},                              // no terms, nothing scores
  };
  for (const Case& c : cases) {
    RecallWalk walk{sources, c.recalled, c.terms};
    std::vector<std::pair<uint32_t, std::string_view>> got;
    while (auto next = next_recall_candidate(walk))
      got.emplace_back(next->first, next->second->key);
    EXPECT_EQ(got, c.offered);
  }
}

}  // namespace
}  // namespace vx::core
