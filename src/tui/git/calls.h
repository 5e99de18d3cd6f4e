// The git window's functions that its own pieces and the text window call
// back: declared here, in a header with no source file of its own, so that
// the window, its link and its keys include one another in one direction
// only (the linker joins the calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/state.h"

namespace vx::tui {

struct GitLink;

// The sidebar's and status line's facts of a pull request: the checks
// counted without the skipped ones.
[[nodiscard]] Pull pull_facts_of(const core::git::PullRequestInfo& pr);

// A git action of the window or /ship goes to the session's permission check before it runs:
// the verdict (git_action_checked) hands it to the repository worker or says why not.
void check_then_run_git_action(App& app, core::git::GitAction action, bool ship);

// The worker's verdict on the action of `ticket`: none allowed it, else the refusal.
// What it gives is the deploy's `!` command, when an allowed /ship deploy is to run.
[[nodiscard]] CommandOutcome git_action_checked(App& app, std::uint64_t ticket,
                                                const std::optional<std::string>& refusal);

// Closes the window (another window takes the screen).
void close_git_window(App& app);

// Opens the text window of the git window on a diff or a commit: added lines
// in the added style, removed ones in the removed style, hunk and file heads
// as headings.
void show_text_in_pager(Pager& pager, std::string_view title, std::string_view text);

// The text window that a row of the git window opened was closed: the window
// comes back in the view it had.
void return_to_git_window(GitLink& git);

}  // namespace vx::tui
