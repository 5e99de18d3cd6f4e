// Print mode: one prompt answered on standard output, as text or as JSON
// lines, ending with the run's spend signature.
#pragma once

#include <cstdint>

#include "ai/backend.h"
#include "cli/front/event_printer.h"
#include "cli/options.h"
#include "cli/run/prompt_input.h"
#include "core/agent_session.h"
#include "core/turn/compaction.h"
#include "core/limits/limits_switch.h"
#include "core/session/goal_record.h"
#include "core/session/recorder.h"

namespace vx::core {
struct CrewRegistry;
}

namespace vx::cli {

// Runs on the calling thread: with a goal, goal turns until the goal is met,
// stops or pauses; without one, one turn and its continuations after a fold of
// the conversation. Status: 0 the turn ended well or the goal is met, 1 the
// turn failed, 3 the goal was not met, 4 the account needs a sign-in. The
// caller turns a cancelled run into 130. `goal` is null without --goal and is
// left as the run ended it; `recorder` may be null (--no-session); `compactor`
// is the settings' compactor role, which writes the folds when present.
// With `limits`, a turn (a goal turn or the single one) that meets a usage
// limit may move the session along the switch and run again there; its
// notices are side notes.
// With `crew`, workflow runs the turn started in the background are waited for (their
// summaries and reports are side notes), and their end notes reach the model in one more
// turn, again while that turn starts runs.
struct RunLimits {
  core::LimitSwitch& limit_switch;
  core::LimitSession& session;
};
uint8_t run_print_mode(core::AgentSession& session, ai::BackendRecord& backend,
                       const CliOptions& options, PromptInput prompt, EventPrinter& printer,
                       core::session::GoalState* goal, core::session::SessionRecorder* recorder,
                       const core::CompactorConnection* compactor = nullptr,
                       RunLimits* limits = nullptr, core::CrewRegistry* crew = nullptr);

// The dispatcher's print branch: reads the prompt, registers the run in its
// checkout, continues or starts its session log, assembles the run from the
// command line and the environment, runs it and writes the session log. Every
// failure before the run is written by the printer (status 2).
int run_print_command(CliOptions options);

}  // namespace vx::cli
