// `/update` and what the update check answers: the check runs as a background service job
// (tui/service_jobs.h); this turns its one-line answer into notices.
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// Asks the update site now and installs a newer release.
[[nodiscard]] CommandOutcome update_command(App& app);

// The check's answer: "LABEL<TAB>NOTE" (installed when the note is empty), a line without a
// label when nothing is newer, or the failure. `requested`: the person asked with /update.
void show_update_answer(App& app, bool requested, bool failed, std::string_view text);

}  // namespace vx::tui
