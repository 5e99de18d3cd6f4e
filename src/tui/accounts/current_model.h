// The current model's facts in the App: its traits (from the settings'
// [levels] ladder and the catalogue, as the worker resolves them), the effort
// fitted to them, and the effort moved when the traits change under it.
// Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ai/effort.h"

namespace vx::tui {

struct App;

// Sets the effort the status line shows and the next request carries.
void set_app_effort(App& app, ai::EffortLevel level);

// Works out the traits of the current (account, model) again from the
// session's settings and the catalogue; a model with one level other than
// `off` runs at it, and an Antigravity model's effort is kept within its
// levels (the one remembered or set for it first).
void current_model_info(App& app);

// The traits changed from `previous_flags`: the effort moves to a level the
// model has, the one preferred for it when the person had not moved away
// from it, and the worker is to hear of it (`hand_effort_note`). Nothing
// happens when the traits stayed or there is no model.
void refit_model_effort(App& app, std::uint64_t previous_flags);

// The effort the settings prefer for a model: the one remembered in this
// session, its [efforts] entry (or its Antigravity suffix), the `effort` key.
[[nodiscard]] std::optional<ai::EffortLevel> preferred_model_effort(const App& app,
                                                                    std::string_view choice);

// The level fitted to the current model's levels.
[[nodiscard]] ai::EffortLevel fit_current_effort(const App& app, ai::EffortLevel level);

// The catalogue was written anew: the traits are worked out again and the
// effort refitted when they changed.
void apply_catalog_update(App& app);

// A refit the worker has not heard of goes into this pass's worker commands.
void hand_effort_note(App& app);

}  // namespace vx::tui
