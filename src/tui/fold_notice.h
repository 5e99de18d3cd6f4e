// The notice that closes a fold of the history: what it left, or why the
// history is unchanged, and what becomes of the message or turn around it.
#pragma once

#include <string>

#include "core/worker/types.h"

namespace vx::tui {

// The notice for the worker's fold-done event.
[[nodiscard]] std::string fold_done_notice(const core::UiEvent& done);

}  // namespace vx::tui
