// /books opens the books window; /books shelf PATH|off moves the shelf through the books
// worker, whose answers the window applies (tui/books).
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

[[nodiscard]] CommandOutcome books_command(App& app, std::string_view args);

}  // namespace vx::tui
