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
#include "tui/ultra/step_state.h"
#include "tui/ultra/calls.h"

namespace vx::tui {

struct App;

// What the turn that ended tells the cycle.
struct UltraTurn {
  std::string_view answer;    // the turn's answer, before it is logged and emptied
  bool ended_well = false;    // no failure, not interrupted
  bool person_waits = false;  // messages queued or steering words waiting
  bool interrupted = false;   // the person stopped it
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
// A workflow run of the session is still going.
[[nodiscard]] bool workflow_going(const App& app);

// A critique answer trimmed of white space, then of "*", "." and "`", then of white space:
// "keep" in any case keeps the plan.
[[nodiscard]] bool critique_keeps(std::string_view answer);

}  // namespace vx::tui
