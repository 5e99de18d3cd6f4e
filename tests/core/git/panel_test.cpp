// The git window's worker and its status poll against real git in scripted
// repositories, with a counting runner around the real one; and the lenient
// reader of a checkout's directories.
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/git/git_dir.h"
#include "core/git/panel.h"
#include "core/git/runner.h"
#include "support/temp_home.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool have_git() { return test::run_command("command -v git >/dev/null").status == 0; }

// A repository "repo" with one pushed commit on main and a bare origin.
std::string make_repo(const fs::path& root) {
  auto made = test::run_command(
      "set -e; cd '" + root.string() +
      "'; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t;"
      " git init -q --bare -b main origin.git; git init -q -b main repo; cd repo;"
      " echo one > a; git add a; git commit -qm one; git remote add origin \"$PWD/../origin.git\";"
      " git push -q -u origin main 2>/dev/null; echo ok");
  EXPECT_EQ(made.out, "ok\n");
  return (root / "repo").string();
}

// The worker's state around the real runner: every git run and every reply
// is recorded.
struct Recorder {
  std::mutex mu;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::pair<Clock::time_point, GitPanelReply>> replies;
  std::atomic<bool> listening{true};

  GitPanelState state(const std::string& top) {
    GitPanelState s;
    s.top = top;
    s.cwd = top;
    s.run = [this](const std::string& dir, std::string_view program,
                   const std::vector<std::string>& args) {
      {
        std::lock_guard lock(mu);
        runs.push_back(args);
      }
      return run_git_quiet(dir, program, args);
    };
    s.act = run_git_noninteractive;
    s.fetch = [](const std::string&, std::chrono::milliseconds) { return GitOutput{}; };
    s.sink = [this](GitPanelReply r) {
      std::lock_guard lock(mu);
      replies.emplace_back(Clock::now(), std::move(r));
      return listening.load();
    };
    return s;
  }
  std::size_t count_runs(std::string_view word) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& r : runs)
      for (const auto& a : r)
        if (a == word) ++n;
    return n;
  }
  std::vector<Clock::time_point> status_times() {
    std::lock_guard lock(mu);
    std::vector<Clock::time_point> out;
    for (const auto& [at, r] : replies)
      if (std::holds_alternative<reply::Status>(r)) out.push_back(at);
    return out;
  }
  template <typename T>
  std::optional<T> last() {
    std::lock_guard lock(mu);
    for (auto it = replies.rbegin(); it != replies.rend(); ++it)
      if (auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
  }
};

TEST(GitDirs, PrimaryLinkedAndOutside) {
  test::TempDir dir;
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo / ".git" / "worktrees" / "wt1");
  fs::create_directories(repo / "src");
  EXPECT_EQ(git_common_dir((repo / "src").string()),
            (GitDirs{repo.string(), (repo / ".git").string(), (repo / ".git").string()}));

  // A linked worktree's .git file without a space after "gitdir:" is taken.
  const fs::path wt = dir.path() / "wt";
  fs::create_directories(wt);
  const fs::path private_dir = repo / ".git" / "worktrees" / "wt1";
  test::write_file(wt / ".git", "gitdir:" + private_dir.string() + "\n");
  test::write_file(private_dir / "commondir", "../..\n");
  EXPECT_EQ(git_common_dir(wt.string()),
            (GitDirs{wt.string(), private_dir.string(), (private_dir / "../..").string()}));

  test::write_file(wt / ".git", "gitdir");
  EXPECT_EQ(git_common_dir(wt.string()), std::nullopt);
  const fs::path outside = dir.path() / "plain";
  fs::create_directories(outside);
  if (!fs::exists("/.git") && !fs::exists(dir.path().parent_path() / ".git")) {
    EXPECT_EQ(git_common_dir(outside.string()), std::nullopt);
  }

  const fs::path heads = dir.path() / "heads";
  fs::create_directories(heads / "feature");
  test::write_file(heads / "main", "x");
  fs::create_directory_symlink(heads / "feature", heads / "link");
  EXPECT_EQ(ref_watch_dirs(heads.string()),
            (std::vector<std::string>{heads.string(), (heads / "feature").string()}));
  EXPECT_TRUE(subdirectories((dir.path() / "missing").string()).empty());
}

// The strict reader names the checkout's own git directory, canonical, and
// refuses a reference that does not lead to one; a bare "gitdir: " must not
// make the checkout's top its own git directory.
TEST(GitDirs, StrictReaderRefusesWhatDoesNotNameADirectory) {
  using Answer = std::expected<std::optional<std::string>, std::string>;
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path repo = root / "repo";
  const fs::path private_dir = repo / ".git" / "worktrees" / "wt1";
  fs::create_directories(private_dir);
  fs::create_directories(repo / "src");
  EXPECT_EQ(resolve_git_dir((repo / "src").string()), Answer((repo / ".git").string()));

  const fs::path wt = root / "wt";
  fs::create_directories(wt / "deep");
  test::write_file(root / "plain-file", "x");
  struct Case {
    std::string dot_git;
    std::string commondir;  // empty: no commondir file
    Answer want;
  };
  const std::string ok = private_dir.string();
  const std::vector<Case> cases = {
      {"gitdir: " + ok + "\n", "../..\n", Answer(ok)},
      {"gitdir: ../repo/.git/worktrees/wt1\r\n", "", Answer(ok)},
      {"gitdir:" + ok + "\n", "", std::unexpected("invalid .git directory reference")},
      {"gitdir: \n", "", std::unexpected("invalid .git directory reference")},
      {"gitdir: ", "", std::unexpected("invalid .git directory reference")},
      {"gitdir: " + (root / "plain-file").string() + "\n", "",
       std::unexpected("the Git directory is not a directory")},
      {"gitdir: " + ok + "\n", "\n", std::unexpected("empty Git common directory reference")},
  };
  for (const Case& c : cases) {
    test::write_file(wt / ".git", c.dot_git);
    fs::remove(private_dir / "commondir");
    if (!c.commondir.empty()) test::write_file(private_dir / "commondir", c.commondir);
    EXPECT_EQ(resolve_git_dir((wt / "deep").string()), c.want) << c.dot_git;
  }
  EXPECT_FALSE(fs::exists(wt / "vexmoor"));
  EXPECT_FALSE(resolve_git_dir((root / "missing").string()).has_value());
}

TEST(GitPoll, FillsTheRecordKeepsCachesAndTellsTheBranchOnce) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("cd '" + repo + "' && echo x >> a && echo n > new && git branch base HEAD~0"
                              " && git -c user.name=t -c user.email=t@t commit -qam two && echo ok").out,
            "ok\n");
  Recorder rec;
  GitPanelState state = rec.state(repo);
  auto gh = std::make_shared<GhRequests>();
  state.gh = gh;
  ASSERT_TRUE(poll_git_status(state));
  ASSERT_TRUE(poll_git_status(state));
  auto status = rec.last<reply::Status>();
  ASSERT_TRUE(status && status->status);
  const GitStatus& s = *status->status;
  EXPECT_EQ(s.folder, "repo");
  EXPECT_EQ(s.head, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 1u);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].path, "new");
  EXPECT_EQ(state.head_commit, std::nullopt);  // one ahead: not level
  auto told = gh->try_recv();
  ASSERT_TRUE(told);
  EXPECT_EQ(std::get<ghreq::BranchChanged>(*told).branch, std::optional<std::string>("main"));
  EXPECT_FALSE(gh->try_recv());  // the second poll saw the same branch

  ASSERT_EQ(test::run_command("cd '" + repo + "' && git push -q 2>/dev/null && echo ok").out, "ok\n");
  ASSERT_TRUE(poll_git_status(state));
  EXPECT_EQ(state.head_commit, rec.last<reply::Status>()->status->oid);

  // A failed status says so, with the ticket of the request that asked, and leaves the
  // caches as they were.
  state.top = (dir.path() / "missing").string();
  ASSERT_TRUE(poll_git_status(state, 5));
  auto failed = rec.last<reply::Status>();
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->status);
  EXPECT_EQ(failed->ticket, 5u);
  EXPECT_TRUE(failed->failure.starts_with("git status: ")) << failed->failure;
  EXPECT_TRUE(state.head_commit.has_value());
}

// The poll's changed files against HEAD: counts from git, each hunk one
// change; a binary file counts nothing and has no hunks; untracked files
// are not among them.
TEST(GitPoll, ChangedFilesCarryTheirCountsAndHunks) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("set -e; cd '" + repo +
                              "'; seq 1 20 > b; printf 'x\\0y' > bin; echo s > 'with space';"
                              " git add .; git -c user.name=t -c user.email=t@t commit -qm two;"
                              " sed -i -e 's/^1$/one/' -e 's/^20$/twenty/' b; printf 'x\\0z' > bin;"
                              " echo more >> 'with space'; echo u > untracked; echo ok")
                .out,
            "ok\n");
  Recorder rec;
  GitPanelState state = rec.state(repo);
  ASSERT_TRUE(poll_git_status(state));
  const auto status = rec.last<reply::Status>();
  ASSERT_TRUE(status && status->status);
  const std::vector<ChangedFile>& changed = status->status->changed;
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].path, "b");
  EXPECT_EQ(changed[0].added, 2u);
  EXPECT_EQ(changed[0].removed, 2u);
  ASSERT_EQ(changed[0].changes.size(), 2u);
  EXPECT_EQ(changed[0].changes[0],
            (std::vector<std::string>{"@@ -1,4 +1,4 @@", "-1", "+one", " 2", " 3", " 4"}));
  EXPECT_EQ(changed[0].changes[1].back(), "+twenty");
  EXPECT_EQ(changed[1], (ChangedFile{"bin", 0, 0, {}}));
  EXPECT_EQ(changed[2].path, "with space");
  EXPECT_EQ(changed[2].added, 1u);
  EXPECT_EQ(changed[2].removed, 0u);
  ASSERT_EQ(changed[2].changes.size(), 1u);
  EXPECT_EQ(changed[2].changes[0].back(), "+more");
}

TEST(GitWorker, BurstOfRefreshesIsOnePollHalfASecondAfterTheFirst) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  Recorder rec;
  GitPanelRequests requests;
  std::thread worker([&] { git_panel_worker(rec.state(repo), requests); });
  // The first poll runs before any request.
  while (rec.status_times().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto first = Clock::now();
  for (int i = 0; i < 10; ++i) {
    requests.send(req::RefreshSoon{});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  while (rec.status_times().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto times = rec.status_times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - first, std::chrono::milliseconds(490));

  // A RefreshNow polls at once and drops the scheduled poll.
  requests.send(req::RefreshSoon{});
  requests.send(req::RefreshNow{});
  while (rec.status_times().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(rec.status_times().size(), 3u);
  requests.close();
  worker.join();  // a closed channel ends the worker
}

TEST(GitWorker, ReadsViewsAndStaging) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("cd '" + repo + "' && export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t"
                              " GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t && echo 2 >> a &&"
                              " git commit -qam 'second one' && echo 3 >> a && git commit -qam third"
                              " && printf 'fresh\\n' > u && echo ok").out,
            "ok\n");
  Recorder rec;
  GitPanelRequests requests;
  std::thread worker([&] { git_panel_worker(rec.state(repo), requests); });
  const auto wait_replies = [&](std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(rec.mu);
        if (rec.replies.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  requests.send(req::LoadLog{});
  ASSERT_TRUE(wait_replies(2));
  auto log = rec.last<reply::Log>();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->entries.size(), 3u);
  EXPECT_EQ(log->entries[0].subject, "third");
  EXPECT_EQ(log->entries[1].subject, "second one");
  EXPECT_EQ(log->entries[2].author, "t");

  // An untracked file's diff shows it whole though git ends with status 1.
  requests.send(req::DiffFile{"u", DiffKind::Untracked});
  ASSERT_TRUE(wait_replies(3));
  auto view = rec.last<reply::FileView>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, "u · untracked");
  EXPECT_NE(view->body.find("+fresh"), std::string::npos);
  requests.send(req::DiffFile{"a", DiffKind::Staged});
  ASSERT_TRUE(wait_replies(4));
  EXPECT_EQ(rec.last<reply::FileView>()->body, "no difference");

  // A hash that reads as an option stays a revision: no file is written.
  requests.send(req::ShowCommit{"--output=" + (dir.path() / "written").string()});
  ASSERT_TRUE(wait_replies(5));
  EXPECT_FALSE(fs::exists(dir.path() / "written"));
  EXPECT_TRUE(rec.last<reply::FileView>()->title.starts_with("commit --output="));
  requests.send(req::ShowCommit{"HEAD"});
  ASSERT_TRUE(wait_replies(6));
  EXPECT_NE(rec.last<reply::FileView>()->body.find("    third"), std::string::npos);

  // Staging answers a fresh status; a refusal comes first as a notice.
  requests.send(req::StageFile{"u"});
  ASSERT_TRUE(wait_replies(7));
  auto staged = rec.last<reply::Status>();
  ASSERT_EQ(staged->status->entries.size(), 1u);
  EXPECT_EQ(staged->status->entries[0].x, 'A');
  requests.send(req::StageFile{"no-such-file"});
  ASSERT_TRUE(wait_replies(9));
  {
    std::lock_guard lock(rec.mu);
    auto& n = std::get<reply::Notice>(rec.replies[7].second);
    EXPECT_TRUE(n.text.starts_with("git add: ")) << n.text;
    EXPECT_TRUE(std::holds_alternative<reply::Status>(rec.replies[8].second));
  }
  requests.send(req::UnstageFile{"u"});
  ASSERT_TRUE(wait_replies(10));
  EXPECT_EQ(rec.last<reply::Status>()->status->entries.at(0).kind, EntryKind::UntrackedFile);

  // An interface that stopped listening ends the worker.
  rec.listening = false;
  requests.send(req::RefreshNow{});
  worker.join();
  EXPECT_FALSE(fs::exists(fs::path(repo) / ".git" / "index.lock"));
}

TEST(GitWorker, LogOfAFreshRepositoryAndTheViewCap) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  ASSERT_EQ(test::run_command("git init -q '" + (dir.path() / "r").string() + "' && echo ok").out, "ok\n");
  Recorder rec;
  GitPanelState state = rec.state((dir.path() / "r").string());
  GitPanelRequests requests;
  requests.send(req::LoadLog{});
  requests.close();
  git_panel_worker(std::move(state), requests);
  ASSERT_TRUE(rec.last<reply::Log>());
  EXPECT_TRUE(rec.last<reply::Log>()->entries.empty());
  ASSERT_TRUE(rec.last<reply::Status>());
  EXPECT_EQ(rec.last<reply::Status>()->status->oid, "");

  std::string big;
  while (big.size() < 300 * 1024) big += std::string(99, 'x') + "\n";
  const std::string capped = cap_view_text(big);
  const std::string tail = "… the rest is cut: `git` in a shell shows it whole\n";
  ASSERT_TRUE(capped.ends_with(tail));
  const std::string kept = capped.substr(0, capped.size() - tail.size());
  EXPECT_LE(kept.size(), 256u * 1024);
  EXPECT_EQ(kept.size() % 100, 0u);  // whole lines only
  EXPECT_EQ(cap_view_text("short"), "short");
}

TEST(GitWorker, ActionsAndTaskWorktrees) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("cd '" + repo + "' && git config user.name t && git config user.email t@t"
                              " && echo 2 > a && echo ok").out,
            "ok\n");
  Recorder rec;
  GitPanelRequests requests;
  requests.send(req::RunAction{act::Merge{7, MergeMethod::Squash, false, false}});
  requests.send(req::RunAction{act::Commit{{"a"}, {}, "two"}});
  requests.send(req::OpenTaskWorktree{"Fix  the Login form"});
  requests.send(req::OpenTaskWorktree{"fix the login FORM"});
  requests.send(req::OpenTaskWorktree{"elsewhere"});
  requests.close();
  const std::string elsewhere =
      (fs::path(repo) / "target" / task_worktree_names("elsewhere").first).string();
  fs::create_directories(elsewhere);
  git_panel_worker(rec.state(repo), requests);

  std::vector<std::shared_ptr<const GitActionResult>> results;
  std::vector<std::expected<OpenedWorktree, std::string>> worktrees;
  for (auto& [at, r] : rec.replies) {
    if (auto* d = std::get_if<reply::ActionDone>(&r)) results.push_back(d->result);
    if (auto* w = std::get_if<reply::WorktreeOpened>(&r)) worktrees.push_back(w->worktree);
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->message, "merge: gh is not on PATH, or github = \"off\"");
  EXPECT_FALSE(results[0]->done);
  EXPECT_TRUE(results[1]->done) << results[1]->message;
  EXPECT_TRUE(results[1]->message.starts_with("committed ")) << results[1]->message;

  ASSERT_EQ(worktrees.size(), 3u);
  ASSERT_TRUE(worktrees[0]) << worktrees[0].error();
  EXPECT_EQ(worktrees[0]->path, (fs::path(repo) / "target" / "wt-fix-the-login-2af094").string());
  EXPECT_EQ(worktrees[0]->branch, "pr/fix-the-login-2af094");
  EXPECT_FALSE(worktrees[0]->existing);
  EXPECT_TRUE(worktrees[0]->from_head);
  ASSERT_TRUE(worktrees[1]);
  EXPECT_TRUE(worktrees[1]->existing);
  EXPECT_EQ(worktrees[1]->path, worktrees[0]->path);
  ASSERT_FALSE(worktrees[2]);
  EXPECT_EQ(worktrees[2].error(),
            "`" + elsewhere + "` is there and is no worktree of this repository; nothing was touched");
  // The worktrees are excluded before any is made: the checkout stays clean of them.
  EXPECT_EQ(test::run_command("git -C '" + repo + "' status --porcelain").out, "");
  EXPECT_EQ(test::run_command("git -C '" + repo + "' worktree list --porcelain | grep -c prunable").out, "0\n");
}

// With a GitHub reader the GitHub questions and actions go to it as they
// are; once it has ended, a push runs here, a pull request asked for is
// unavailable and a GitHub action is refused unrun.
TEST(GitWorker, ForwardsGitHubWorkToTheReader) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  const std::string repo = make_repo(dir.path());
  ASSERT_EQ(test::run_command("cd '" + repo +
                              "' && git config user.name t && git config user.email t@t"
                              " && git commit -q --allow-empty -m two && echo ok")
                .out,
            "ok\n");
  Recorder rec;
  GitPanelState state = rec.state(repo);
  auto gh = std::make_shared<GhRequests>();
  state.gh = gh;
  GitPanelRequests requests;
  requests.send(req::LoadPullRequest{12});
  requests.send(req::FailedJobLog{"build", 5, 2});
  requests.send(req::SetCheckInterval{std::chrono::seconds(10)});
  requests.send(req::RunAction{act::Push{PushTarget{"origin", "main", 1, false}}});
  requests.send(req::PrepareChange{});
  requests.close();
  git_panel_worker(state, requests);
  auto prepared = rec.last<reply::Prepared>();
  ASSERT_TRUE(prepared);
  ASSERT_FALSE(prepared->change);
  EXPECT_EQ(prepared->change.error(),
            "main is the default branch itself: a pull request is made from another branch");
  std::vector<std::size_t> kinds;
  while (auto m = gh->try_recv()) kinds.push_back(m->index());
  // The first poll told the branch; then the four messages in order.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 2, 3, 5, 4}));
  EXPECT_FALSE(rec.last<reply::ActionDone>());

  gh->close();
  GitPanelRequests after;
  after.send(req::LoadPullRequest{});
  after.send(req::RunAction{act::Push{PushTarget{"origin", "main", 1, false}}});
  after.send(req::RunAction{act::ReRun{{1}, 7}});
  after.close();
  Recorder rec2;
  GitPanelState state2 = rec2.state(repo);
  state2.gh = gh;
  git_panel_worker(state2, after);
  auto unavailable = rec2.last<reply::GitHubState>();
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->answer.kind, GitHubAnswerKind::PrUnavailable);
  std::vector<std::shared_ptr<const GitActionResult>> results;
  for (auto& [at, r] : rec2.replies)
    if (auto* d = std::get_if<reply::ActionDone>(&r)) results.push_back(d->result);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0]->done) << results[0]->message;
  EXPECT_EQ(
      test::run_command("git -C '" + repo + "' rev-parse HEAD origin/main | uniq | wc -l").out,
      "1\n");
  EXPECT_EQ(results[1]->message, "re-run: gh is not on PATH, or github = \"off\"");
}

TEST(GitWorker, TaskWorktreeNames) {
  EXPECT_EQ(task_worktree_names("Fix  the Login form"),
            (std::pair<std::string, std::string>{"wt-fix-the-login-2af094", "pr/fix-the-login-2af094"}));
  EXPECT_EQ(task_worktree_names(""), (std::pair<std::string, std::string>{"wt-wt-e48422", "pr/wt-e48422"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
