// /books opens the books window; /books shelf PATH|off moves the shelf through the books
// worker, whose answers the window applies (tui/books).
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {

}  // namespace vx::tui
