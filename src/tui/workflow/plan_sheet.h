// The plan sheet (the workflow wizard): a workflow's plan in a boxed window over the transcript
// before it runs (the planner row, the `dynamic` switch, one row per step with its kind, agent,
// model, effort and note), and its keys.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/term/input.h"

namespace vx::tui {

inline constexpr std::string_view kPlanSheetKeyLine =
    "↑↓ row · m/M model · e/E effort · d dynamic · s save · Enter run · F no cache · Esc cancel";

// The session's model (MODEL@ACCOUNT) and effort as the interface shows them, for the runs
// it starts.
[[nodiscard]] std::pair<std::string, std::optional<ai::EffortLevel>> session_choice(const App& app);
// Starts a run on the session's model and effort through `app.workflows.start`, which must be
// set: the run's label, or why it did not start.
[[nodiscard]] std::expected<std::string, std::string> start_workflow_here(
    App& app, core::workflow::WorkflowPlan plan, std::string task, bool no_cache);

void open_plan_sheet(App& app, core::workflow::WorkflowPlan plan, std::string task);
// What the plan sheet and the runs window share: a cell (the text fitted to its width, then
// spaces to the width), and the one row a window too small to draw shows.
void push_cell(std::string_view text, std::size_t width, std::string& out);
void push_small_form(App& app, std::size_t width, std::vector<std::string>& rows);
// The wizard's keys: rows, models and efforts, the `dynamic` switch; s saves, Enter runs, F
// runs with no answer taken from the cache, Esc cancels (each of the four closes it).
[[nodiscard]] CommandOutcome workflow_wizard_keys(App& app, KeyEvent key);
// `/workflow model`: row `row` (every step a model works when none) takes `model` (none:
// the session's), its own effort fitted to the levels that model takes; false when no row
// of the open plan takes a model there.
bool set_wizard_model(App& app, std::optional<std::size_t> row, std::optional<std::string> model);
// The window's rows, when it is open.
[[nodiscard]] bool push_plan_sheet(App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
