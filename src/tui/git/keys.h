// The git window's keys: moving over its rows, a file's diff or a commit in
// the text window, staging, a fresh look, and the push behind a confirmation
// that shows its exact command line; and the way back from the text window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/git/action.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"
#include "tui/git/calls.h"

namespace vx::tui {

struct App;
struct Pager;

// F7 and `/git`: the status view, with a fresh status and log asked for; a
// notice saying why outside a repository the session looks at.
[[nodiscard]] CommandOutcome open_git_window(App& app);

// `/ship`'s drafted commit or pull request: the status view opens with the
// action's confirmation, whose answer goes back to `/ship`. False outside a
// repository the session looks at.
[[nodiscard]] bool offer_ship_action(App& app, std::string question, core::git::GitAction action);

// The sidebar's pull-request row: the branch's pull request, asked afresh.
[[nodiscard]] CommandOutcome open_pull_request_window(App& app);

// While a comment or reply is being written: Enter posts it, Esc drops it;
// none for other keys, which edit the input line as ever.
[[nodiscard]] KeyOutcome git_composer_keys(App& app, KeyEvent key, platform::MonoTime now);

// The composer's lines above the input box; nothing without one.
void push_git_composer(const App& app, std::vector<std::string>& rows);

// Whether the git window takes the keys.
[[nodiscard]] bool git_window_open(const App& app);

// One key of the open window; every key is taken.
[[nodiscard]] CommandOutcome git_window_keys(App& app, KeyEvent key, platform::MonoTime now);

}  // namespace vx::tui
