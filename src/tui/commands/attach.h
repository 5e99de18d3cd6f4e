// /attach and /detach: the files that wait for the next message.
#pragma once

#include <string>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// /attach PATH, bare /attach (the list), /detach [N].
[[nodiscard]] CommandOutcome attach_command(App& app, bool detach, std::string_view args);

}  // namespace vx::tui
