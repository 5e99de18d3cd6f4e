// The ultra cycle on the interface's side: the person's message framed for the model, the
// `ULTRA:` lines that turn a request into a goal, the `deep` split, the plan and its critique,
// the person's confirmation, the cycle's workflow runs and the judge's verdict. Everything
// here runs on the interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/goal/ultra.h"
#include "core/worker/types.h"
#include "core/workflow/file.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

// The cycle's part of the App. `set_ultra_phase` clears every field but `on`, `phase`,
// `carried_over`, `replan_on_resume` and `held_by_cycle`.
struct UltraCycle {
  bool on = false;  // ultra mode: an interactive session is in it from its start
  core::UltraPhase phase = core::UltraPhase::none;
  std::uint8_t repair_round = 0;
  // The label of the cycle's workflow run while it splits or works, and its plan's name (the
  // run's summary and report lines are known by it).
  std::optional<std::string> cycle_run;
  std::string cycle_name;
  std::optional<std::string> follow_up;  // the harness message of the next cycle turn
  std::string answer_text;               // the answers of the cycle's turns, read once
  std::string split_text;                // the `deep` run's plan
  bool run_stopped = false;              // the cycle's run said it stopped
  bool small_task = false;
  bool marker_asked = false;
  bool answer_expected = false;  // `ULTRA: wait`: the next message answers the model
  bool gate_in_line = false;
  bool carried_over = false;
  bool replan_on_resume = false;
  // The goal waits for the cycle: its own turns do not start while this is set.
  bool held_by_cycle = false;
  std::optional<core::workflow::WorkflowPlan> pending_plan;  // planned, before the critique
  // The cycle a resumed or switched-to session's log left, until it is taken over.
  std::optional<core::session::UltraState> pending;
  // The cycle as the session's log last heard of it from here.
  core::session::UltraState recorded;
};

// What the turn that ended tells the cycle.
struct UltraTurn {
  std::string_view answer;    // the turn's answer, before it is logged and emptied
  bool ended_well = false;    // no failure, not interrupted
  bool person_waits = false;  // messages queued or steering words waiting
};

void set_ultra_phase(App& app, core::UltraPhase phase);
// Ends the cycle with "◇ ultra · TEXT" (the text translated); a goal the cycle held pauses.
void end_ultra_cycle(App& app, std::string_view text);
// The plan (or the one planned before the critique) goes under review, waiting for the
// person's Enter or Esc.
void confirm_ultra_plan(App& app, std::optional<core::workflow::WorkflowPlan> plan);

// Frames the request of the person's message when the cycle is at rest: the cycle-start
// frame, the small-task frame, or the interview-answer frame after `ULTRA: wait`.
void frame_person_message(App& app, core::TurnRequest& request, std::string_view message);

// At the end of each turn of the interactive session, before anything else starts.
void ultra_turn_end(App& app, const UltraTurn& turn);
// The next cycle turn, when one is asked and no turn runs.
[[nodiscard]] std::optional<core::TurnRequest> send_pending_follow_up(App& app,
                                                                      platform::MonoTime now);

// A line a workflow run left for the person: the cycle's run's summary and report.
void ultra_run_line(App& app, std::string_view text);
// A workflow run ended: when it was the cycle's, the cycle moves on.
[[nodiscard]] CommandOutcome ultra_run_ended(App& app, platform::MonoTime now);

// Enter and Esc on the plan under review while the cycle waits for the person; none for
// every other key and outside that phase. `no_cache`: the cycle's run asks every step anew.
[[nodiscard]] std::optional<CommandOutcome> ultra_review_key(App& app, KeyEvent key,
                                                             platform::MonoTime now,
                                                             bool no_cache = false);

// A session's log handed over the cycle it left: a known phase waits to be taken over (with
// the session's goal, `announce_resumed_goal`); an unknown one is kept only for its interview
// or its check, and an interview without a check result is taken over at once.
void adopt_ultra_cycle(App& app, std::optional<core::session::UltraState> handed);
// The goal a resumed session's log held comes back (paused when it ran), then the cycle
// handed over is taken over.
void announce_resumed_goal(App& app, std::optional<core::session::GoalState> loaded);
// Takes the pending cycle over when ultra mode is on and no cycle runs: it goes on where it
// can (an interview, a workflow run to be resumed) and otherwise rests with the line that says
// how `/goal resume` picks it up.
void adopt_pending_cycle(App& app);
// The cycle as the session's log keeps it.
[[nodiscard]] core::session::UltraState ultra_record_of(const App& app);
// Asks the worker to log the cycle when it changed since it was last logged.
void note_ultra_state(App& app);
// The person's words go as they are typed: no cycle runs, or the one taken over only waits for
// its resumed run.
[[nodiscard]] bool cycle_at_rest(const App& app);

// A critique answer trimmed of white space, then of "*", "." and "`", then of white space:
// "keep" in any case keeps the plan.
[[nodiscard]] bool critique_keeps(std::string_view answer);

}  // namespace vx::tui
