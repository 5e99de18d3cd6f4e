// Notes of background subagents and of background jobs, joined for the turn.
#include "core/turn/background_notes.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(BackgroundNotesTest, SubagentNotesJoinAfterTheJobNote) {
  EXPECT_EQ(join_turn_input_notes(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(join_turn_input_notes("jobs", std::nullopt), "jobs");
  EXPECT_EQ(join_turn_input_notes(std::nullopt, "crew"), "crew");
  EXPECT_EQ(join_turn_input_notes("jobs", "crew"), "jobs\n\ncrew");
}

}  // namespace
}  // namespace vx::core
