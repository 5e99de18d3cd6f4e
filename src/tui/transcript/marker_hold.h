// The marker lines that end an answer (`ULTRA:`, `GOAL:`, `CHECK:`) are read
// by the session, not by the person: the shown answer leaves them out, while
// it streams as after a resume. Text reaches the display through this hold,
// which passes ordinary text at once and keeps back only what may still turn
// out to be a marker line.
#pragma once

#include <string>
#include <string_view>

namespace vx::tui {

// The hold of one answer, fed in pieces of any size (a marker line arrives in
// pieces too). Plain data; one per streamed answer.
struct MarkerHold {
  std::string blanks;       // whole blank lines, shown only when text follows them
  std::string partial;      // the start of a line that may still become a marker line
  std::string head;         // the first bytes of an ordinary line under way: a fence?
  bool plain_line = false;  // the line under way is known to be ordinary text
  bool in_fence = false;    // inside a fenced code block: nothing there is a marker
  bool ultra_seen = false;  // an `ULTRA:` line came: a `GOAL:` line's text follows it
  bool goal_text = false;   // the lines of a `GOAL:`, up to its `CHECK:` line
  // The answer works under a goal: its `HYPOTHESIS:` and `RESULT:` lines are
  // the goal's notes, read by the session like the other markers. Kept when
  // the hold starts afresh.
  bool under_goal = false;
  // The answer is a paced loop's run: its `WAKE:` line asks the schedule for the next
  // run and is read like the other markers. Kept when the hold starts afresh.
  bool paced_loop = false;
};

// Appends to `out` what of `piece` may be shown now.
void hold_markers(MarkerHold& hold, std::string_view piece, std::string& out);
// The answer ends here: what was held and is no marker goes to `out`, and the
// hold starts afresh for the next answer.
void release_markers(MarkerHold& hold, std::string& out);
// A whole answer as it is shown.
[[nodiscard]] std::string without_markers(std::string_view answer, bool under_goal = false,
                                          bool paced_loop = false);

}  // namespace vx::tui
