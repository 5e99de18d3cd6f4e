// The shown answer leaves out its marker lines whatever pieces they arrive in,
// and shows ordinary text as soon as it is known to be no marker.
#include "tui/transcript/marker_hold.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tui {
namespace VX_UNITY_ID {

TEST(MarkerHold, LeavesOutMarkerLinesInPiecesOfEverySize) {
  struct Case {
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      {"Done.\n\nULTRA: done", "Done.\n"},
      {"Done.\n\nULTRA: done\n", "Done.\n"},
      {"Which one?\n\nULTRA: wait\n", "Which one?\n"},
      {"Plan below.\n\n**ULTRA: done**\n", "Plan below.\n"},
      {"Needs a workflow.\n\nULTRA: goal\nGOAL: the parser reads every case\nand says why\n"
       "CHECK: `make test`\n",
       "Needs a workflow.\n"},
      {"A goal alone.\nGOAL: done\n", "A goal alone.\n"},
      // Text after a marker line is shown, with the blank between.
      {"one\n\nCHECK: x\n\ntwo", "one\n\ntwo"},
      // Lines that only begin like a marker, or carry it further on, are text.
      {"ULTRASOUND\nGO on\nsee ULTRA: done\nULT", "ULTRASOUND\nGO on\nsee ULTRA: done\nULT"},
      {"  indented\n\n\nend\n", "  indented\n\n\nend\n"},
      // Inside a fenced block nothing is a marker.
      {"```\nCHECK: inside\n```\nCHECK: outside\n", "```\nCHECK: inside\n```\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_markers(c.answer), c.shown) << c.answer;
    for (std::size_t size = 1; size <= 5; ++size) {
      MarkerHold hold;
      std::string shown;
      for (std::size_t at = 0; at < c.answer.size(); at += size)
        hold_markers(hold, std::string_view(c.answer).substr(at, size), shown);
      release_markers(hold, shown);
      EXPECT_EQ(shown, c.shown) << c.answer << " in pieces of " << size;
    }
  }
}

// Under a goal the answer's note lines are the goal's; elsewhere they are text.
TEST(MarkerHold, NoteLinesAreLeftOutOnlyUnderAGoal) {
  const std::string answer =
      "Fixed the key.\nHYPOTHESIS: the cache key is stale\n**RESULT: the tests pass**\n\n"
      "RESULTS below\nGOAL: done\n";
  EXPECT_EQ(without_markers(answer, true), "Fixed the key.\n\nRESULTS below\n");
  EXPECT_EQ(without_markers(answer, false),
            "Fixed the key.\nHYPOTHESIS: the cache key is stale\n**RESULT: the tests pass**\n\n"
            "RESULTS below\n");
  // The flag outlives the end of one answer: the next under the same goal is held the same way.
  MarkerHold hold;
  hold.under_goal = true;
  std::string shown;
  hold_markers(hold, "one\nHYPO", shown);
  EXPECT_EQ(shown, "one\n");
  hold_markers(hold, "THESIS: x\n", shown);
  release_markers(hold, shown);
  hold_markers(hold, "RESULT: y\ntwo\n", shown);
  release_markers(hold, shown);
  EXPECT_EQ(shown, "one\ntwo\n");
}

// A paced loop's run ends with its `WAKE:` line for the schedule; in any other answer it is text.
TEST(MarkerHold, WakeLinesAreLeftOutOnlyInAPacedLoopsRun) {
  const std::string answer =
      "Tests still run.\n\n**WAKE: in 5m \xE2\x80\x94 tests still running**\n";
  EXPECT_EQ(without_markers(answer, false, true), "Tests still run.\n");
  EXPECT_EQ(without_markers("done\nWake: stop\n", false, true), "done\n");
  EXPECT_EQ(without_markers(answer, false, false), answer);
}

TEST(MarkerHold, ShowsOrdinaryTextAtOnceAndHoldsWhatMayBecomeAMarker) {
  MarkerHold hold;
  std::string shown;
  hold_markers(hold, "Hel", shown);
  EXPECT_EQ(shown, "Hel") << "a letter that starts no marker shows at once";
  hold_markers(hold, "lo\n\nULT", shown);
  EXPECT_EQ(shown, "Hello\n") << "the blank line and the marker's start wait";
  hold_markers(hold, "RA: do", shown);
  EXPECT_EQ(shown, "Hello\n");
  hold_markers(hold, "ne\nMore", shown);
  EXPECT_EQ(shown, "Hello\nMore");
  release_markers(hold, shown);
  EXPECT_EQ(shown, "Hello\nMore");
  // The hold starts afresh for the next answer.
  hold_markers(hold, "GOAL: x\nnext", shown);
  EXPECT_EQ(shown, "Hello\nMorenext");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
