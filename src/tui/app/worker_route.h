// The slash commands whose work is the session worker's, or which show what
// the session holds: `/resume [NAME]`, `/rename NAME`, `/compact [now|WORDS]`,
// a bare `/context`, `/skills`, `/tools` (`/commands`) and `/mcp` with its
// words. The dispatcher calls them; each takes the trimmed arguments.
#pragma once

#include <string_view>

#include "tui/app/action.h"
#include "tui/app/state.h"

namespace vx::tui {

// `/resume`: bare, the sessions of the directory to pick from; with words,
// the session they name.
[[nodiscard]] CommandOutcome resume_command(App& app, std::string_view args);
// The worker's command behind `/resume`, without the echo of the line: a bare
// one also opens the list that the worker's answer fills (a bare --resume too).
[[nodiscard]] core::WorkerCommand resume_request(App& app, std::string_view args);

// `/rename NAME`: the session's name for the /resume list; no words clear it.
[[nodiscard]] CommandOutcome rename_command(App& app, std::string_view args);

// `/compact`: bare, the menu of folds; `now` folds at once; other words say
// what the summary must keep.
[[nodiscard]] CommandOutcome compact_command(App& app, std::string_view args,
                                             platform::MonoTime now);

// A bare `/context`: the worker measures the parts and the window opens.
[[nodiscard]] CommandOutcome context_window(App& app);

// `/skills`: the worker's skills window.
[[nodiscard]] CommandOutcome skills_command(App& app);

// `/tools` and `/commands`: what the model may call, in the pager.
[[nodiscard]] CommandOutcome tools_window(App& app);

// The worker's answer to `/skills`, in its window.
void show_skills_sheet(App& app, std::string_view text);

// `/mcp restart [NAME]` and the usage line for other words (bare `/mcp` is
// the servers' window).
[[nodiscard]] CommandOutcome mcp_words(App& app, std::string_view args);

}  // namespace vx::tui
