// The plan sheet: a saved workflow's plan in a boxed window over the transcript before it runs
// (the planner row, the `dynamic` switch, one row per step with its kind, agent, model, effort
// and note), and its keys: Enter runs it, Esc cancels.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/input.h"

namespace vx::tui {

inline constexpr std::string_view kPlanSheetKeyLine = "↑↓ row · s save · Enter run · Esc cancel";

// The session's model (MODEL@ACCOUNT) and effort as the interface shows them, for the runs
// it starts.
[[nodiscard]] std::pair<std::string, std::optional<ai::EffortLevel>> session_choice(const App& app);

void open_plan_sheet(App& app, core::workflow::WorkflowPlan plan, std::string task);
// What the plan sheet and the runs window share: a cell (the text fitted to its width, then
// spaces to the width), and the one row a window too small to draw shows.
void push_cell(std::string_view text, std::size_t width, std::string& out);
void push_small_form(App& app, std::size_t width, std::vector<std::string>& rows);
[[nodiscard]] CommandOutcome plan_sheet_key(App& app, KeyEvent key);
// The window's rows, when it is open.
[[nodiscard]] bool push_plan_sheet(App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
