// The three next prompts the model offers under its answer: shown under the
// input after a turn, and put into the input line by the digits 1 to 3.
#pragma once

#include <string>
#include <vector>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

struct FrameRows;

// The prompts of a finished turn: shown when all three say something and
// the App is idle; anything shown before is dropped either way.
void offer_follow_ups(App& app, const std::vector<std::string>& prompts);
// Drops the offer (a turn starts, Tab, →, Ctrl+Enter, Ctrl+G).
void drop_follow_ups(App& app);
// 1, 2, 3 and Esc while the offer is shown.
[[nodiscard]] KeyOutcome follow_up_choice_keys(App& app, const KeyEvent& key);
// The offer's rows under the input.
void push_follow_up_rows(const App& app, FrameRows& rows);

}  // namespace vx::tui
