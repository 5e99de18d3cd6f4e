// Permission prompts whose askers have taken their questions back (a subagent that stopped
// while its question waited): they leave the screen and the queue.
#pragma once

#include "tui/app/state.h"

namespace vx::tui {

// Drops every waiting or open permission prompt whose reply channel is closed, opens the next
// one, and says so once. Cheap when there is none.
void drop_withdrawn_prompts(App& app);

}  // namespace vx::tui
