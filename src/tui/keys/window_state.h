// The state of the small windows and prompts the main key handler keeps:
// the choice prompt of /new and /restart, the jobs window, the sidebar's
// focus, the rule a refused call offered and the session's goal switches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/goal_record.h"
#include "platform/clock.h"
#include "tui/input/text_field.h"
#include "tui/term/input.h"

namespace vx::tui {

// A choice that waits for the next key: go on with the action, or stay.
struct ConfirmPrompt {
  std::vector<std::string> lines;  // what the action leaves behind, terminal-safe
  std::string action;              // "start afresh", "restart"
  KeyEvent key = char_key('y');    // the key that confirms besides y and Enter
  bool on_confirm = true;          // the choice under the cursor
  bool restart = false;
  bool offer_stop = false;  // "s": stop the jobs (and subagents) first
};

// The list of background jobs over the transcript.
struct JobsWindow {
  bool open = false;
  std::size_t selected = 0;
  std::size_t first = 0;  // the first shown row
  std::size_t page = 1;   // rows shown, written when drawn
};

// The job whose output the Pager shows, and whether the jobs window opened it.
struct PagerJob {
  std::uint32_t id = 0;
  bool from_window = false;
  // Following the output (tui/text/job_follow.h): bytes read so far, the
  // last line while no line break has ended it, the Pager's line count
  // before that line, and when to look again.
  std::uint64_t read = 0;
  std::string partial;
  std::size_t complete_lines = 0;
  std::uint64_t complete_bytes = 0;  // of the lines before `partial`
  std::optional<platform::MonoTime> next_look;
};

// The rule the row of the last refused call offered: Ctrl+N writes it.
struct OfferedRule {
  std::string rule;
};

// One run of the goal's check, for `/goal log`.
struct GoalCheckRun {
  std::uint32_t turn = 0;
  std::string command;  // empty: none
  std::string outcome;  // "exit 0", "timed out", ...
  bool approved = false;
};

// The turns nobody typed: the goal, and whether /auto switched them off.
struct AutoTurns {
  std::optional<core::session::GoalState> goal;
  std::vector<GoalCheckRun> check_runs;  // of this goal, oldest first
  std::uint64_t goal_spend_from = 0;     // the session's spend when the goal was set
  // A goal tied to a pull request waits for its checks after each turn: the
  // wait, whether the repository or GitHub answered since it began, and the
  // "◐ checks · …" line (or the last outcome's mark line) the goal shows.
  bool pr_waiting = false;
  bool git_data_arrived = false;
  std::string checks_line;
  bool off = false;
  bool goal_paused_by_auto = false;
  std::uint32_t in_a_row = 0;
  std::uint32_t this_session = 0;
  std::string last_kind;  // "goal", ...; empty when none ran
  // The guards of the turns nobody typed (tui/ultra/auto.h): the last eight
  // starts (hash and when) written round-robin, the list's hash at its last
  // start, the "in a row" notice shown once, how the last turn ended.
  std::array<std::pair<std::uint64_t, std::optional<platform::MonoTime>>, 8> ring{};
  std::uint64_t ring_next = 0;
  std::optional<std::uint64_t> last_list_hash;
  bool notice_shown = false;
  std::uint8_t last_ending = 0;      // TurnEnding
  std::uint8_t blocking_ending = 5;  // 2 refused, 3 interrupted, 4 failed; 5 none
  std::optional<platform::MonoTime> last_ended_at;
  std::optional<std::int64_t> opened_at;  // Unix ms the session was opened in place
  // Conversations asked of the worker (a new one, one resumed, the one a start
  // brings back) that it has not shown yet: while any is awaited, the
  // interface still holds the one left, and nothing of it starts a turn.
  std::uint32_t openings_awaited = 0;
  std::uint32_t job_wakes = 0;  // since the person's last message
  std::optional<platform::MonoTime> last_turn_started;
  bool todo_continue_off = false;  // settings.toml's `todo_continue = "off"`
};

// The todo window's own state beside the view's mode and selection: the step
// an edit applies to, its field, the remove prompt's key and choice (the
// prompt stands while the view's pending confirmation does) and the merge's
// last refusal.
struct TodoWindow {
  bool open = false;
  std::size_t edit_at = 0;
  TextField field{{}, 0, 200};
  KeyEvent remove_key{};
  bool remove_chosen = false;
  std::string error;
};

}  // namespace vx::tui
