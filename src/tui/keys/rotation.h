// F2 and Shift+F2, Alt+←/→ (Ctrl+←/→ on an empty line): the next or the
// previous model of the person's rotation, or back to the model before. A
// burst of presses is told once, when the model the burst reached is known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/commands/calls.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

// The model and account parts of a choice, split at its first "@"; for an
// Antigravity account the model part without its effort suffix.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_model_choice(
    std::string_view choice);

// The rotation keys; none when the key is not one of them.
[[nodiscard]] KeyOutcome model_step_keys(App& app, KeyEvent key, platform::MonoTime now);

// The model changed (kind 0: the person's switch) or a switch was refused:
// the rotation's bookkeeping follows.
void note_rotation_switch(App& app, std::string_view old_model, std::string_view old_account);
void note_rotation_refused(App& app, platform::MonoTime now);

[[nodiscard]] std::optional<platform::MonoTime> rotation_wakeup(const App& app);

// The first turn on another model finds no cache of a long history: from
// 20,000 input tokens in the last request, the line that says so is added to
// `text` (after a line feed when it holds something), once for each figure.
void add_first_turn_note(App& app, std::string& text);

}  // namespace vx::tui
