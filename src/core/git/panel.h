// The git window's worker "vexmoor-git": one thread that owns the session's
// checkout, keeps its status fresh on demand and answers the interface's
// read-only questions, so that the interface thread never waits on git.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/git/action.h"
#include "core/git/github.h"
#include "core/git/prepare.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/git/worktree.h"
#include "platform/channel.h"

namespace vx::core::git {

enum class DiffKind : std::uint8_t { Staged = 0, Changed = 1, Untracked = 2 };

// The interface's requests; the order of the alternatives is their number.
namespace req {
struct RefreshSoon {};  // a status poll 500 ms after the first of a burst
// A poll now; a scheduled one is dropped. Its status answer carries the
// ticket (0: nobody waits for this one).
struct RefreshNow {
  std::uint64_t ticket = 0;
};
struct HeadMoved {};  // a poll now, then the HEAD commit to the GitHub reader
struct LoadLog {};
struct DiffFile {
  std::string path;
  DiffKind kind = DiffKind::Changed;
};
struct StageFile {
  std::string path;
};
struct UnstageFile {
  std::string path;
};
struct ShowCommit {
  std::string hash;
};
// The three GitHub questions go to the GitHub reader as they are.
struct LoadPullRequest {
  std::optional<std::uint32_t> number;
};
struct FailedJobLog {
  std::string title;
  std::uint64_t job_id = 0;
  std::uint8_t origin = 0;
};
// Commit and Branch run here; the GitHub actions belong to the GitHub reader.
struct RunAction {
  GitAction action;
};
// A commit's draft (a request given) or a pull request's (none).
struct PrepareChange {
  std::optional<CommitRequest> commit;
};
struct SetCheckInterval {
  std::optional<std::chrono::milliseconds> interval;
};
// The worktree for a task: made, or found again.
struct OpenTaskWorktree {
  std::string task;
};
// The merged, clean worktrees: listed, or removed.
struct MergedWorktrees {
  bool remove = false;
};
// 1: into a fresh worktree; 0: to the primary checkout; 2: there, with
// this worktree removed.
struct MoveSession {
  std::uint8_t mode = 0;
};
// A name for a new branch that no branch here or on origin holds yet.
struct FreeBranch {
  std::string name;
};
}  // namespace req
using GitPanelRequest =
    std::variant<req::RefreshSoon, req::RefreshNow, req::HeadMoved, req::LoadLog, req::DiffFile,
                 req::StageFile, req::UnstageFile, req::ShowCommit, req::LoadPullRequest,
                 req::FailedJobLog, req::PrepareChange, req::RunAction, req::SetCheckInterval,
                 req::OpenTaskWorktree, req::MergedWorktrees, req::MoveSession, req::FreeBranch>;

struct LogEntry {
  std::string hash, author, date, subject;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The answers; the order of the alternatives is their number.
namespace reply {
struct NoRepository {};
// A poll's answer: the record, or none and the failure ("git status: " and
// git's words); the ticket of the RefreshNow that asked, else 0.
struct Status {
  std::shared_ptr<const GitStatus> status;
  std::uint64_t ticket = 0;
  std::string failure;
};
struct Log {
  std::vector<LogEntry> entries;
};
struct FileView {
  std::string title;
  std::string body;
  std::uint8_t origin = 0;
};
struct Notice {
  std::string text;
};
// From the GitHub reader; from the worker only as `PrUnavailable`.
struct GitHubState {
  GitHubAnswer answer;
};
struct Prepared {
  std::expected<std::shared_ptr<const PreparedChange>, std::string> change;
};
struct ActionDone {
  std::shared_ptr<const GitActionResult> result;
};
struct WorktreeOpened {
  std::expected<OpenedWorktree, std::string> worktree;
};
struct WorktreeSweep {
  std::expected<std::vector<SweepRow>, std::string> rows;
  bool remove = false;
};
struct SessionMoved {
  std::expected<SessionMove, std::string> move;
};
struct FreeBranch {
  std::expected<std::string, std::string> name;
};
}  // namespace reply
using GitPanelReply =
    std::variant<reply::NoRepository, reply::Status, reply::Log, reply::FileView, reply::Notice,
                 reply::GitHubState, reply::Prepared, reply::ActionDone, reply::WorktreeOpened,
                 reply::WorktreeSweep, reply::SessionMoved, reply::FreeBranch>;

using GitPanelRequests = platform::Channel<GitPanelRequest>;
using GhRequests = platform::Channel<GitHubRequest>;

// Delivers one reply to the interface; false once it has hung up.
using ReplySink = std::function<bool(GitPanelReply)>;

// The worker's state, owned by its thread.
struct GitPanelState {
  // None: no GitHub reader runs. A reader that ended has closed it.
  std::shared_ptr<GhRequests> gh;
  std::string top;                         // the checkout's top; every git runs here
  std::string cwd;                         // the session's directory
  std::optional<std::string> head_commit;  // level with its upstream
  // The branch last told to the GitHub reader; unset until the first poll,
  // which therefore always tells it.
  std::optional<std::optional<std::string>> branch_seen;
  GitRun run;      // every read, staging and the worktree commands
  GitRun act;      // an action's own commands, with the repository's hooks
  GitFetch fetch;  // the start point of a task's new branch
  ReplySink sink;
};

// One status poll: runs `git status`, completes the record with the folder
// and the distance from the base branch, keeps the caches, tells the GitHub
// reader of a new upstream branch and sends the record, or the failure,
// with `ticket`. False when the interface no longer listens.
bool poll_git_status(GitPanelState& state, std::uint64_t ticket = 0);

// Serves requests in arrival order until the channel is closed and drained or
// the interface stops listening. The first poll runs before any request.
void git_panel_worker(GitPanelState state, GitPanelRequests& requests);

// A view's text cut at 256 KiB, at a line's end, with a line saying so.
[[nodiscard]] std::string cap_view_text(std::string text);

}  // namespace vx::core::git
