// /effort (and /thinking): the levels the model in force takes, with the one
// in force marked; `/effort LEVEL` sets the session's level; `/effort save`
// keeps it for the model in settings.toml.
#pragma once

#include <string>
#include <string_view>

#include "ai/effort.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/commands/calls.h"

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

// Ctrl+T: the next level of the model's list, wrapping round; a model with
// one level or none only says its levels.
[[nodiscard]] CommandOutcome next_effort_level(App& app, platform::MonoTime now);

}  // namespace vx::tui
