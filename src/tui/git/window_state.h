// The git window's record: its view, rows and the data last read (tui/git/window.h
// builds the rows and draws it).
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

namespace vx::tui {

enum class GitView : std::uint8_t { Closed = 0, Status = 1, PullRequest = 2 };

// What Enter and Space act on: a file of one of the three sections, or a
// commit of the log. Headers and messages carry nothing and are never
// selected.
struct GitFileRow {
  std::string path;  // as git gave it, unescaped: the worker's argument
  core::git::DiffKind kind = core::git::DiffKind::Changed;
};
struct GitCommitRow {
  std::string hash;
};
// The pull request's own rows: Enter shows its description.
struct GitPullRow {};
// Indexes into the shown pull request's checks and review threads.
struct GitCheckRow {
  std::size_t index = 0;
};
struct GitThreadRow {
  std::size_t index = 0;
};
using GitRowAction =
    std::variant<std::monostate, GitFileRow, GitCommitRow, GitPullRow, GitCheckRow, GitThreadRow>;

struct GitRow {
  std::string text;  // terminal-safe
  GitRowAction action;
  StyleSlot style = StyleSlot::text;
};

// An action that changes the repository, shown with its exact command line
// until the next key: only Enter or "y" sends it.
struct GitConfirmation {
  std::string question;
  std::string command;  // "runs: " and the command line
  core::git::GitAction action;
  // A merge's allowed ways, the one asked first; Tab turns to the next.
  std::vector<core::git::MergeMethod> ways;
  // `/ship`'s drafted commit or pull request: the answer moves it on.
  bool ship = false;
};

// The branch pull request's checks as last counted, skipped ones left out:
// a drop of `running` to 0 is the checks finishing.
struct CheckCounts {
  std::uint32_t total = 0, passed = 0, failed = 0, running = 0;
};

// A failed check's log asked for the model: the note's first line and the
// words put into an empty input line.
struct PendingLog {
  std::string title;
  std::string ask;
};

// Owned by the interface thread. The data stays while the window is closed,
// so that reopening shows the last known state at once.
struct GitWindow {
  GitView view = GitView::Closed;
  // The view a text window opened from here returns to on Esc.
  GitView view_before_pager = GitView::Closed;
  std::shared_ptr<const core::git::GitStatus> status;  // none until the first poll answered
  // The last poll's failure while no status came ("git status: " and git's words).
  std::string status_failure;
  std::vector<core::git::LogEntry> log;
  // The branch's pull request, and one looked up by number; the shown one
  // is the second while `pr_by_number` is set.
  std::shared_ptr<const core::git::PullRequestInfo> branch_pr;
  std::shared_ptr<const core::git::PullRequestInfo> looked_up_pr;
  bool pr_by_number = false;
  std::uint32_t pr_number = 0;
  bool branch_pr_answered = false;  // GitHub answered for the branch
  // HEAD moved since GitHub last answered for the branch: its answer about
  // the checks is still due.
  bool head_moved = false;
  bool gh_missing = false;  // no GitHub reader serves the window
  std::string gh_error;     // the last failed question, one sentence
  CheckCounts check_counts;
  std::optional<PendingLog> pending_log;
  std::vector<GitRow> rows;
  std::string title;
  std::string label;
  std::optional<GitConfirmation> confirmation;
  // Enter on a file or commit asked the worker for a text; its answer opens
  // the text window unless Esc came first.
  bool busy = false;
  std::size_t selected = 0;
  std::size_t top = 0;
  std::size_t shown = 0;  // list rows of the last drawing
};

}  // namespace vx::tui
