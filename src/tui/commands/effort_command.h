// /effort (and /thinking): the levels the model in force takes, with the one
// in force marked; `/effort LEVEL` sets the session's level; `/effort save`
// keeps it for the model in settings.toml.
#pragma once

#include <string>
#include <string_view>

#include "ai/effort.h"
#include "platform/clock.h"
#include "tui/app/action.h"

namespace vx::core {
struct ModelCatalog;
}

namespace vx::tui {

struct App;

[[nodiscard]] CommandOutcome effort_command(App& app, std::string_view args,
                                            platform::MonoTime now);

// The model's levels, one line each, "*" before the one in force; or the
// sentence saying the model has one level only, or cannot reason.
[[nodiscard]] std::string effort_levels_text(const App& app);

// The session's level in force becomes `level`; the outcome hands it to the
// session worker.
[[nodiscard]] CommandOutcome set_effort_level(App& app, ai::EffortLevel level);

// The levels a model named as the person types it ("NAME@account", an effort suffix allowed;
// empty: the session's model) takes.
[[nodiscard]] ai::EffortSet model_efforts_of(const App& app, std::string_view model);
// The same with the catalogue read once for many models; `model` names its account.
[[nodiscard]] ai::EffortSet model_efforts_of(const App& app, const core::ModelCatalog& catalog,
                                             std::string_view model);

// Ctrl+T: the next level of the model's list, wrapping round; a model with
// one level or none only says its levels.
[[nodiscard]] CommandOutcome next_effort_level(App& app, platform::MonoTime now);

}  // namespace vx::tui
