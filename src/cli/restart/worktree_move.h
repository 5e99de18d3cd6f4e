// Moving an interactive session that has not started any task into the fresh
// worktree its start-up created: the program starts again there, in place.
#pragma once

#include <string>

namespace vx::cli {

// Starts this program again, with the same arguments, in `into`. Returns only
// when that failed: it then says so on standard error and gives status 1.
int move_session_into(const std::string& into);

}  // namespace vx::cli
