// What the interface keeps of the git window worker's answers, and the
// requests it sends: refreshes after it ran something that may have changed
// the checkout, and `/wt`'s worktree, whose answer moves the session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/git/panel.h"
#include "tui/app/action.h"
#include "tui/main/sidebar_state.h"
#include "tui/git/window.h"
#include "tui/git/calls.h"
#include "tui/git/link_state.h"

namespace vx::tui {

struct App;

// The git window's words for the model: the window closes, the ask fills an
// empty input line, and the note goes with the person's next message.
void hand_git_note_to_model(App& app, std::string_view note, std::string_view ask,
                            platform::MonoTime now);

// Applies one answer: a status becomes the branch and counts of the sidebar
// and the status line and the git window's rows, and a moved HEAD or a
// branch fallen behind is told to the model; a log becomes the window's; a
// diff or a commit asked for from the window opens the text window; an
// action's result is said (a flash, or a notice when it failed) and a commit
// is told to the model and recorded with the session; a notice goes to the
// transcript; a worktree for /wt becomes the session's move, which ends this
// process's loop when nothing is busy.
[[nodiscard]] AppAction apply_git_reply(App& app, core::git::GitPanelReply reply,
                                        platform::MonoTime now);

// The note for the model when a new status differs in a way it should know:
// HEAD moved to another branch, or the branch fell behind its upstream (said
// once, not on every poll while it stays behind). `before` is none for the
// first status.
[[nodiscard]] std::optional<std::string> git_status_note(const core::git::GitStatus* before,
                                                         const core::git::GitStatus& now);

// A status poll soon (the worker folds a burst into one); nothing outside a
// repository.
void ask_git_refresh(App& app);

// The fresh worktree the start-up made, kept for the host's move as /wt's is,
// with the message to send there (may be empty): true when the move is to
// happen now; false leaves the session where it is with no move waiting.
[[nodiscard]] bool request_worktree_move(App& app, const core::git::OpenedWorktree& worktree,
                                         std::string request, platform::MonoTime now);

// /wt PROMPT: the worker is asked for the prompt's worktree. False outside a
// repository.
[[nodiscard]] bool ask_task_worktree(App& app, std::string prompt);

// /new main|fresh|drop: the worker is asked to move the session (mode 0, 1
// or 2). False outside a repository.
[[nodiscard]] bool ask_session_move(App& app, std::uint8_t mode);

// /optimize: the worker is asked for the merged worktrees (removed with
// `apply`); `report` is shown again with its answer. False outside a
// repository.
[[nodiscard]] bool ask_merged_worktrees(App& app, bool apply, std::string report);

// The sidebar's branch and counts of a status record.
[[nodiscard]] Git git_facts_of(const core::git::GitStatus& status);

}  // namespace vx::tui
