// /memory: the window of facts; /memory add and /memory rm: the person's edits of the
// remembered facts by name, each on a thread of its own; its outcome comes back as a notice
// when the memory tells of the change.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

[[nodiscard]] CommandOutcome memory_command(App& app, std::string_view args);

// The memory changed on disk or by an edit: the outcome an edit left is shown.
void memory_changed(App& app, platform::MonoTime now);

}  // namespace vx::tui
