// The typed lines that go to the session worker rather than to the model:
// `/new`, `/resume [NAME]`, `/compact [now|WORDS]`, a bare `/context`, and
// `/tools`, which the App answers itself from
// the session's tool list. `!command` has its own arm (arms_shell).
// The slash-command layer takes these over when it comes; until then this is
// their one road.
#pragma once

#include <optional>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// None when the line is not one of these commands.
[[nodiscard]] std::optional<CommandOutcome> route_worker_line(App& app, std::string_view line,
                                                                platform::MonoTime now);

}  // namespace vx::tui
