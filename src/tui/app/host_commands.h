// The host's own commands, reached from the input line until the slash
// command table takes them: /restart ends the loop for a restart in place
// that keeps the background jobs, /jobs lists those jobs.
#pragma once

#include <optional>
#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// The outcome of the line when it is one of these commands; none otherwise.
[[nodiscard]] std::optional<CommandOutcome> host_command(App& app, std::string_view line);

}  // namespace vx::tui
