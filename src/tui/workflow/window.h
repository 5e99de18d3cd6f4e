// The workflow runs window (`/workflow status`, `/workflow open N`): one run of the session
// with a row per step, its keys (stop a step or the run, run a step and what follows again,
// read a step's answer), and `/workflow`'s words that reach it: the picker of saved
// workflows, the list of this session's runs, a run opened by its number or run again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"

namespace vx::tui {

inline constexpr std::string_view kRunsWindowGoingKeys =
    "↑↓ step · Enter its subagent · r again · x stop step · X stop run · Esc close";
inline constexpr std::string_view kRunsWindowEndedKeys =
    "↑↓ step · Enter its subagent · r again · Esc close";

// `/workflow` with no words, `runs`, `status`, `open N`, `again N` and the usage; none for
// the other forms (a saved workflow's name).
// The planner's answer for a typed task: its plan under review, or waiting behind the one
// the person looks at; or why there is none.
void workflow_planned(App& app, WorkflowPlanned planned);

// The list of saved workflows and templates to pick from.
void open_picker(App& app);

[[nodiscard]] std::optional<CommandOutcome> workflow_words(App& app, std::string_view args,
                                                           platform::MonoTime now);

// "+2" with two runs gives 1; anything else pushes "there is no run `…`" and gives none.
[[nodiscard]] std::optional<std::size_t> parse_run_number(App& app, std::string_view text);

// The window on run `index`, else on the newest going run (or the newest); the notice when the
// session has run none.
void open_runs_window(App& app, std::optional<std::size_t> index);

[[nodiscard]] CommandOutcome runs_window_key(App& app, KeyEvent key, platform::MonoTime now);
// A click on line `line` of the window (0 its heading): the step there becomes the selected
// one; a click on the selected step does what Enter does.
[[nodiscard]] CommandOutcome steps_window_click(App& app, std::size_t line, platform::MonoTime now);
// The window's rows when it is open.
[[nodiscard]] bool push_runs_window(App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
