// A model asked for by the person (/model, the window's Enter, F2): the
// choice handed to the worker, the effort an Antigravity name carried, the
// notice while a turn runs, and the count of changes asked.
// Interface thread only.
#pragma once

#include <string_view>

#include "ai/effort.h"
#include "core/accounts/account.h"
#include "tui/accounts/window.h"
#include "tui/app/action.h"

namespace vx::tui {

struct App;

// Hands the worker the switch to the choice (it waits for a running turn to
// end, and the person is told so). An Antigravity model's effort suffix is
// taken off and remembered for the model.
[[nodiscard]] CommandOutcome request_model_change(App& app, core::ModelChoice choice);

// The level the person chose for a model in this session (the model part of
// a choice, its effort suffix split off); an empty name is not kept.
void remember_model_effort(App& app, std::string_view model, ai::EffortLevel level);

// A name typed after /model stands for the entry: its name (ASCII case
// ignored), its choice, or on an Antigravity account its name with an
// effort suffix.
[[nodiscard]] bool model_entry_matches_name(std::string_view name, const ModelEntry& entry);

}  // namespace vx::tui
