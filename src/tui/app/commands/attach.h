// /attach and /detach: the files that wait for the next message.
#pragma once

#include <string>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// The path a person wrote: a leading @ and blanks dropped, a quoted or
// escaped shell word unwrapped, a file:// address made a path.
[[nodiscard]] std::string parse_attach_path(std::string_view written);

// /attach PATH, bare /attach (the list), /detach [N].
[[nodiscard]] CommandOutcome attach_command(App& app, bool detach, std::string_view args);

}  // namespace vx::tui
