// Notes of finished subagents and of background jobs, joined for the turn.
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

}  // namespace
}  // namespace vx::core
