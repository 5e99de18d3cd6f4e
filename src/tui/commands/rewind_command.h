// /rewind in the App: the command that asks the worker for the person's
// messages or takes the session back to before one of them, and what the
// worker's answers do to the transcript and the input line.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// `/rewind` or `/rewind N`; refused while a turn runs.
[[nodiscard]] CommandOutcome rewind_command(App& app, std::string_view args);

// The list: one row for each message, numbered from 1.
void show_rewind_choices(App& app, const std::vector<core::RewindChoice>& choices);

// The history's tail as it now stands, the report, and message N's text put
// back into the input line.
void show_rewound(App& app, Rewound rewound);

}  // namespace vx::tui
