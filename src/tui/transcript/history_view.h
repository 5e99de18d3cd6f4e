// A session's earlier exchange shown again in the transcript (a continued or
// resumed session, a rewind): every message of the history's tail and the
// journal's commits and spend lines among them go through the same rows as
// live events; texts written for the model (letters from other sessions,
// advice notes, harness notes) are shown as the person knows them.
#pragma once

#include <span>
#include <string_view>

#include "ai/message.h"
#include "core/session/transcript_tail.h"
#include "tui/app/state.h"

namespace vx::tui {

void show_history(App& app, std::span<const ai::Message> history,
                  std::span<const core::session::TranscriptNote> notes, std::string_view notice);

// Before another session is shown in place of this one (/new, /resume): the
// turn to run again, the first message, the token counts and the state of
// the last turn belonged to the session left; the todo rows are laid out
// again from the shared list the worker has just replaced. The rows already
// written stay in the transcript above.
void leave_session_view(App& app);

}  // namespace vx::tui
