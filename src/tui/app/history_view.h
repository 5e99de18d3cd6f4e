// A session's earlier exchange shown again in the transcript when the
// interface opens on it (a continued session): the person's messages, the
// answers and one row for each tool call, then the worker's notice.
#pragma once

#include <span>
#include <string_view>

#include "ai/message.h"
#include "tui/app/state.h"

namespace vx::tui {

void show_history(App& app, std::span<const ai::Message> history, std::string_view notice);

// Before another session is shown in place of this one (/new, /resume): the
// turn to run again, the first message, the token counts and the state of
// the last turn belonged to the session left; the todo rows are laid out
// again from the shared list the worker has just replaced. The rows already
// written stay in the transcript above.
void leave_session_view(App& app);

}  // namespace vx::tui
