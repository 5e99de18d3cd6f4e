// `/pov PROMPT` and `/interview [TOPIC]`: turns whose message carries a frame the model reads
// before the person's words — a restatement to confirm, or an interview until every decision
// of a plan is settled.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// The prompt as a turn framed by the point-of-view text; between turns and with no goal
// running only, else a notice.
[[nodiscard]] CommandOutcome pov_command(App& app, std::string_view args, platform::MonoTime now);

// The topic (or the plan at hand) as a turn framed by the interview's instructions: the
// project's `interview` prompt template when it has one, with ultra's ending while the
// cycle is at rest in ultra mode.
[[nodiscard]] CommandOutcome interview_command(App& app, std::string_view args,
                                               platform::MonoTime now);

}  // namespace vx::tui
