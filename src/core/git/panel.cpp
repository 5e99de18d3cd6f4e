// The worker waits on its channel until the next scheduled poll, so a burst
// of refresh requests costs one `git status`; everything it runs is a read
// with git's optional locks off, except staging, which the person asked for.
#include "core/git/panel.h"

#include <chrono>
#include <filesystem>

#include "core/git/text.h"
#include "core/git/worktree.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRefreshDelay = std::chrono::milliseconds(500);
constexpr std::size_t kViewCap = 256 * 1024;
constexpr std::size_t kChangesCap = 1024 * 1024;

std::string folder_of(const std::string& top) {
  const std::filesystem::path p = std::filesystem::path(top).lexically_normal();
  std::filesystem::path name = p.filename();
  if (name.empty()) name = p.parent_path().filename();
  if (name.empty() || name == "." || name == "..") return {};
  return platform::utf8_lossy(name.string());
}

// A linked worktree's commits that its primary checkout's branch lacks: what
// removing the worktree would leave on a branch of their own.
std::uint32_t unmerged_commits(const GitPanelState& state) {
  auto listed = list_worktrees(state.run, state.top);
  if (!listed || listed->records.empty() || listed->records.front().branch.empty()) return 0;
  const GitOutput count =
      state.run(state.top, "git",
                {"rev-list", "--count", "refs/heads/" + listed->records.front().branch + "..HEAD"});
  if (!count.ok) return 0;
  std::uint32_t n = 0;
  for (char c : count.out) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// The part of the upstream after its remote: what GitHub calls the branch.
std::optional<std::string> github_branch(const std::string& upstream) {
  const auto slash = upstream.find('/');
  if (slash == std::string::npos || slash + 1 >= upstream.size()) return std::nullopt;
  return upstream.substr(slash + 1);
}

// False when the message came back undelivered: no reader runs, or it ended.
bool tell_gh(GitPanelState& state, GitHubRequest message) {
  return state.gh && state.gh->send(std::move(message));
}

bool send(GitPanelState& state, GitPanelReply reply) {
  return state.sink(std::move(reply));
}

std::vector<LogEntry> parse_log(std::string_view out) {
  std::vector<LogEntry> entries;
  std::size_t pos = 0;
  for (int records = 0; records < 30 && pos < out.size(); ++records) {
    auto end = out.find('\0', pos);
    if (end == std::string_view::npos) end = out.size();
    std::string record = platform::utf8_lossy(out.substr(pos, end - pos));
    pos = end + 1;
    std::string_view rest = record;
    while (rest.starts_with('\n')) rest.remove_prefix(1);
    std::string* fields[4];
    LogEntry e;
    fields[0] = &e.hash, fields[1] = &e.author, fields[2] = &e.date, fields[3] = &e.subject;
    for (int f = 0; f < 4; ++f) {
      const auto sep = f < 3 ? rest.find('\x1f') : std::string_view::npos;
      *fields[f] = std::string(rest.substr(0, sep));
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
    if (!e.hash.empty()) entries.push_back(std::move(e));
  }
  return entries;
}

std::string_view diff_word(DiffKind kind) {
  switch (kind) {
    case DiffKind::Staged:
      return "staged";
    case DiffKind::Untracked:
      return "untracked";
    case DiffKind::Changed:
      break;
  }
  return "changed";
}

std::vector<std::string> diff_args(const req::DiffFile& d) {
  switch (d.kind) {
    case DiffKind::Staged:
      return {"diff", "--no-color", "--no-ext-diff", "--cached", "-U3", "--", d.path};
    case DiffKind::Untracked:
      return {"diff", "--no-color", "--no-index", "--", "/dev/null", d.path};
    case DiffKind::Changed:
      break;
  }
  return {"diff", "--no-color", "--no-ext-diff", "-U3", "--", d.path};
}

bool run_action(GitPanelState& state, const GitAction& action) {
  // A deploy line runs only as the person's `!` command; one sent here is
  // refused by the runner without running anything.
  if (std::holds_alternative<act::Deploy>(action))
    return send(state, reply::ActionDone{std::make_shared<const GitActionResult>(
                           run_git_action(state.run, state.act, state.top, action))});
  const bool local =
      std::holds_alternative<act::Commit>(action) || std::holds_alternative<act::Branch>(action);
  if (!local && tell_gh(state, ghreq::RunAction{action})) return true;
  if (local || std::holds_alternative<act::Push>(action)) {
    auto result = std::make_shared<const GitActionResult>(
        run_git_action(state.run, state.act, state.top, action));
    const bool listening = send(state, reply::ActionDone{std::move(result)});
    // A push changes no file: the watch of the remote's references sees it.
    return local ? poll_git_status(state) && listening : listening;
  }
  return send(state,
              reply::ActionDone{std::make_shared<const GitActionResult>(gh_refusal(action))});
}

bool serve(GitPanelState& state, GitPanelRequest request) {
  return std::visit(
      [&](auto& r) -> bool {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::LoadLog>) {
          const GitOutput out = state.run(
              state.top, "git",
              {"--no-optional-locks", "log", "-n30", "-z", "--format=%h%x1f%an%x1f%ar%x1f%s"});
          return send(state, reply::Log{parse_log(out.out)});
        } else if constexpr (std::is_same_v<T, req::DiffFile>) {
          // A diff against /dev/null ends with status 1 when the file has
          // content: the outcome says nothing here.
          const GitOutput out = state.run(state.top, "git", diff_args(r));
          std::string body = cap_view_text(platform::utf8_lossy(out.out));
          if (body.empty()) body = out.text.empty() ? "no difference" : out.text;
          return send(state, reply::FileView{r.path + " · " + std::string(diff_word(r.kind)),
                                             std::move(body), 0});
        } else if constexpr (std::is_same_v<T, req::ShowCommit>) {
          // "--end-of-options": a hash the interface was handed such as
          // "--output=F" must not become an option of git show.
          const GitOutput out =
              state.run(state.top, "git",
                        {"show", "--no-color", "--no-ext-diff", "--stat", "-p",
                         "--format=commit %H%nAuthor: %an <%ae>%nDate:   %ad%n%n%w(0,4,4)%B",
                         "--end-of-options", r.hash, "--"});
          std::string body = out.ok ? cap_view_text(platform::utf8_lossy(out.out)) : out.text;
          return send(state, reply::FileView{"commit " + r.hash, std::move(body), 0});
        } else if constexpr (std::is_same_v<T, req::StageFile> ||
                             std::is_same_v<T, req::UnstageFile>) {
          constexpr bool stage = std::is_same_v<T, req::StageFile>;
          std::vector<std::string> args =
              stage ? std::vector<std::string>{"add", "--", r.path}
                    : std::vector<std::string>{"restore", "--staged", "--", r.path};
          // The person's own change of the index: the checkout's hooks and
          // fsmonitor stay off all the same, as for every read.
          const GitOutput out = state.run(state.top, "git", args);
          bool listening = true;
          if (!out.ok) listening = send(state, reply::Notice{"git " + args[0] + ": " + out.text});
          return poll_git_status(state) && listening;
        } else if constexpr (std::is_same_v<T, req::LoadPullRequest>) {
          if (tell_gh(state, ghreq::LoadPullRequest{r.number})) return true;
          return send(state, reply::GitHubState{GitHubAnswer{}});
        } else if constexpr (std::is_same_v<T, req::FailedJobLog>) {
          (void)tell_gh(state, ghreq::FailedJobLog{std::move(r.title), r.job_id, r.origin});
          return true;
        } else if constexpr (std::is_same_v<T, req::SetCheckInterval>) {
          (void)tell_gh(state, ghreq::SetCheckInterval{r.interval});
          return true;
        } else if constexpr (std::is_same_v<T, req::PrepareChange>) {
          auto prepared = prepare_change(state.run, state.top, state.cwd, r.commit);
          reply::Prepared answer{std::unexpected(std::string())};
          if (prepared)
            answer.change = std::make_shared<const PreparedChange>(std::move(*prepared));
          else
            answer.change = std::unexpected(std::move(prepared.error()));
          return send(state, std::move(answer));
        } else if constexpr (std::is_same_v<T, req::RunAction>) {
          return run_action(state, r.action);
        } else if constexpr (std::is_same_v<T, req::OpenTaskWorktree>) {
          return send(state, reply::WorktreeOpened{
                                 open_task_worktree(state.run, state.fetch, state.top, r.task)});
        } else if constexpr (std::is_same_v<T, req::MergedWorktrees>) {
          return send(state,
                      reply::WorktreeSweep{
                          merged_worktrees(state.run, state.top, state.cwd, r.remove), r.remove});
        } else if constexpr (std::is_same_v<T, req::MoveSession>) {
          return send(state,
                      reply::SessionMoved{move_session(state.run, state.fetch, state.top, r.mode)});
        } else if constexpr (std::is_same_v<T, req::FreeBranch>) {
          return send(state, reply::FreeBranch{free_branch_name(state.run, state.top, r.name)});
        } else {
          return true;  // the refresh requests are the loop's own
        }
      },
      request);
}

}  // namespace

std::string cap_view_text(std::string text) {
  if (text.size() <= kViewCap) return text;
  text.resize(cut_at_line(text, kViewCap));
  text += "… the rest is cut: `git` in a shell shows it whole\n";
  return text;
}

bool poll_git_status(GitPanelState& state, std::uint64_t ticket) {
  const GitOutput out = state.run(state.top, "git", status_command());
  if (!out.ok) return send(state, reply::Status{nullptr, ticket, "git status: " + out.text});
  auto status = std::make_shared<GitStatus>(parse_porcelain_v2(out.out));
  status->folder = folder_of(state.top);
  // A linked worktree's `.git` is a file naming its place in the primary repository.
  std::error_code ec;
  status->linked = std::filesystem::is_regular_file(std::filesystem::path(state.top) / ".git", ec);
  if (status->linked && !status->oid.empty()) status->unmerged = unmerged_commits(state);
  // Whether a push has a remote to go to is known before anything is changed for it.
  if (const GitOutput remotes = state.run(state.top, "git", {"remote"}); remotes.ok) {
    status->remotes_read = true;
    for (std::string_view rest = remotes.out; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view name = platform::trim_unicode_space(rest.substr(0, end));
      if (!name.empty()) status->remotes.emplace_back(name);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  // The sidebar's files and their hunks; before the first commit there is
  // no HEAD to compare with.
  if (!status->oid.empty()) {
    const GitOutput numstat = state.run(state.top, "git", numstat_command());
    if (numstat.ok) {
      GitOutput diff = state.run(state.top, "git", worktree_diff_command());
      // A huge diff keeps its counts; the files past the cut show no hunks.
      if (diff.out.size() > kChangesCap) diff.out.resize(cut_at_line(diff.out, kChangesCap));
      status->changed = parse_worktree_changes(numstat.out, diff.ok ? diff.out : std::string());
    }
  }
  if (status->ahead == 0 && status->behind == 0 && !status->upstream.empty())
    state.head_commit = status->oid;
  else
    state.head_commit.reset();
  std::optional<std::string> branch = github_branch(status->upstream);
  if (!state.branch_seen || *state.branch_seen != branch) {
    state.branch_seen = branch;
    std::optional<std::string> owner;
    if (branch) {
      const GitOutput url = state.run(
          state.top, "git", {"remote", "get-url", "--push", upstream_remote(status->upstream)});
      if (url.ok) owner = remote_owner(platform::trim_unicode_space(platform::utf8_lossy(url.out)));
    }
    (void)tell_gh(state, ghreq::BranchChanged{std::move(branch), std::move(owner)});
  }
  return send(state, reply::Status{std::move(status), ticket, {}});
}

void git_panel_worker(GitPanelState state, GitPanelRequests& requests) {
  // The first poll runs before any request.
  if (!poll_git_status(state)) return;
  std::optional<Clock::time_point> deadline;
  for (;;) {
    std::optional<GitPanelRequest> request;
    if (deadline) {
      auto got = requests.recv_wait(std::max(*deadline - Clock::now(), Clock::duration::zero()));
      if (!got && got.error() == platform::ChannelEnd::Closed) return;
      if (!got) {
        deadline.reset();
        if (!poll_git_status(state)) return;
        continue;
      }
      request = std::move(*got);
    } else {
      request = requests.recv();
      if (!request) return;
    }
    if (std::holds_alternative<req::RefreshSoon>(*request)) {
      if (!deadline) deadline = Clock::now() + kRefreshDelay;
    } else if (const auto* now = std::get_if<req::RefreshNow>(&*request)) {
      deadline.reset();
      if (!poll_git_status(state, now->ticket)) return;
    } else if (std::holds_alternative<req::HeadMoved>(*request)) {
      if (!poll_git_status(state)) return;
      (void)tell_gh(state, ghreq::HeadAt{state.head_commit});
    } else if (!serve(state, std::move(*request))) {
      return;
    }
  }
}

}  // namespace vx::core::git
