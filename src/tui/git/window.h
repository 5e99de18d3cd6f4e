// The git window: the session's checkout as a list of rows (the branch, the
// staged, changed and untracked files, the recent log) built from the
// repository worker's answers, with the confirmation of an action that
// changes the repository, and its drawing over the interactive screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/git/action.h"
#include "core/git/panel.h"
#include "core/git/pr.h"
#include "core/git/status.h"
#include "tui/render/theme.h"
#include "tui/git/window_state.h"

namespace vx::tui {

struct GitLink;
struct ScreenState;

// Rebuilds rows, title and label from the data and repairs the selection;
// nothing while the window is closed.
void git_status_view(GitWindow& w);

// A click on line `line` of the window (0 its heading): a row that can be chosen becomes the
// selected one. True when it was the selected one already: the click then does what Enter does.
[[nodiscard]] bool git_window_click(GitWindow& w, std::size_t line);

// The pull request the window shows, or none.
[[nodiscard]] const core::git::PullRequestInfo* shown_pull_request(const GitWindow& w);

// "Review thread on LOCATION of pull request #N (open):" with the hunk and
// the comments held: how a thread is shown and told to the model.
[[nodiscard]] std::string review_thread_text(const core::git::ReviewThread& thread,
                                             std::uint32_t number);

// "path:line", or the path when GitHub gives no line.
[[nodiscard]] std::string thread_location(const core::git::ReviewThread& thread);

// "open", "draft", "closed", "merged".
[[nodiscard]] std::string_view pr_state_word(core::git::PrState state);

// The first 7 characters of a commit id (all of it when shorter), cut back
// to a character boundary.
[[nodiscard]] std::string_view short_commit(std::string_view oid);

// "the branch" or "a detached HEAD at 1234567".
[[nodiscard]] std::string git_head_text(const core::git::GitStatus& status);

// "1 commit", "3 commits".
[[nodiscard]] std::string commit_count_text(std::uint32_t n);

// The window's frame rows below `first_row` of the bottom rows, or the one
// row asking for a larger window. False while it is closed.
[[nodiscard]] bool push_git_window(GitLink& git, const ScreenState& screen,
                                   std::vector<std::string>& rows, std::size_t first_row);

inline constexpr std::string_view kGitStatusKeys =
    "↑↓ choose · Enter diff · Space stage/unstage · p push · r refresh · Esc close";
inline constexpr std::string_view kGitPullKeys =
    "Enter open · f fix · a/A address · c comment/reply · x re-run failed · m merge · p push · "
    "o browser · r refresh · Esc close";

}  // namespace vx::tui
