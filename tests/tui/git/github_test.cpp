// What the interface keeps of the GitHub reader's answers: the branch's pull
// request becomes the sidebar's and the status line's facts, another branch
// drops it at once, and a missing sign-in is said once.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "tui/app/app.h"
#include "tui/app/state.h"
#include "tui/commands/handlers.h"
#include "tui/git/link.h"
#include "tui/git_app.h"

// A status answer is written with its record alone: the ticket and the failure keep their
// defaults.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace vx::tui {
namespace VX_UNITY_ID {

namespace git = core::git;

const platform::MonoTime t0{std::chrono::seconds(1000)};

App app_in_repo() {
  return test_git::app_with_git(100, 30);
}

void apply(App& app, git::GitPanelReply r) {
  (void)apply_git_reply(app, std::move(r), t0);
}

git::GitPanelReply status_on(std::string branch) {
  auto s = std::make_shared<git::GitStatus>();
  s->head = std::move(branch);
  s->upstream = "origin/" + s->head;
  return git::reply::Status{s};
}

git::GitPanelReply found(std::optional<std::string> branch) {
  auto pr = std::make_shared<git::PullRequestInfo>();
  pr->number = 7;
  pr->state = git::PrState::Draft;
  pr->review_decision = git::ReviewDecision::ChangesRequested;
  for (auto s : {git::CheckState::Passed, git::CheckState::Pending, git::CheckState::Failed,
                 git::CheckState::Skipped, git::CheckState::Passed}) {
    git::PrCheck c;
    c.state = s;
    pr->checks.push_back(c);
  }
  git::GitHubAnswer a;
  a.kind = git::GitHubAnswerKind::PrFound;
  a.pr = pr;
  a.branch = std::move(branch);
  return git::reply::GitHubState{a};
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

TEST(GitWindowFacts, TheBranchsPullRequestReachesTheSidebarAndGoesWithTheBranch) {
  App app = app_in_repo();
  // The answer may come before the first status: it is kept for it.
  apply(app, found("topic"));
  apply(app, status_on("topic"));
  ASSERT_TRUE(app.session.status_facts.git && app.session.status_facts.git->pr);
  const Pull& p = *app.session.status_facts.git->pr;
  EXPECT_EQ(p.number, 7u);
  EXPECT_EQ(p.state, "draft");
  EXPECT_TRUE(p.open);
  EXPECT_EQ(p.review, Review::Changes);
  EXPECT_EQ(p.tally.total, 4u);
  EXPECT_EQ(p.tally.passed, 2u);
  EXPECT_EQ(p.tally.failed, 1u);
  EXPECT_EQ(p.tally.pending, 1u);
  apply(app, status_on("topic"));
  EXPECT_TRUE(app.session.status_facts.git->pr);

  // One looked up by number is not the branch's.
  apply(app, status_on("other"));
  EXPECT_FALSE(app.session.status_facts.git->pr);
  apply(app, found(std::nullopt));
  EXPECT_FALSE(app.session.status_facts.git->pr);
  apply(app, found("other"));
  EXPECT_TRUE(app.session.status_facts.git->pr);
  git::GitHubAnswer none;
  none.kind = git::GitHubAnswerKind::PrNotFound;
  none.branch = "other";
  apply(app, git::reply::GitHubState{none});
  EXPECT_FALSE(app.session.status_facts.git->pr);
}

// A pull request looked up by a number that names none: the window stops waiting for it.
TEST(GitWindowFacts, ANumberThatNamesNoPullRequestIsSaid) {
  App app = app_in_repo();
  app.git->window.pr_by_number = true;
  app.git->window.pr_number = 42;
  git::GitHubAnswer none;
  none.kind = git::GitHubAnswerKind::PrNotFound;
  apply(app, git::reply::GitHubState{none});
  EXPECT_FALSE(app.git->window.pr_by_number);
  EXPECT_EQ(app.screen.flash, "there is no pull request #42");
}

TEST(GitWindowFacts, AMissingSignInIsSaidOnceOtherFailuresWait) {
  App app = app_in_repo();
  git::GitHubAnswer failed;
  failed.kind = git::GitHubAnswerKind::PrAskFailed;
  failed.sentence = "HTTP 502";
  apply(app, git::reply::GitHubState{failed});
  EXPECT_EQ(rows_text(app).find("gh:"), std::string::npos);
  failed.sentence = "To get started with GitHub CLI, please run:  gh auth login\x1b[2J";
  apply(app, git::reply::GitHubState{failed});
  apply(app, status_on("topic"));
  apply(app, git::reply::GitHubState{failed});
  const std::string rows = rows_text(app);
  const auto at = rows.find("gh: To get started with GitHub CLI, please run:  gh auth login");
  ASSERT_NE(at, std::string::npos) << rows;
  EXPECT_EQ(rows.find("gh: To get", at + 1), std::string::npos) << rows;
  EXPECT_EQ(rows.find("\x1b[2J"), std::string::npos);
  // GitHub answers at last that the branch has no pull request: the failure
  // is not shown any more.
  ASSERT_FALSE(app.git->window.gh_error.empty());
  git::GitHubAnswer none;
  none.kind = git::GitHubAnswerKind::PrNotFound;
  none.branch = "topic";
  apply(app, git::reply::GitHubState{none});
  EXPECT_TRUE(app.git->window.gh_error.empty());
  EXPECT_FALSE(app.git->window.gh_missing);
}

// /optimize's worktrees come back into its window while it is open; once
// closed, they are said in the transcript instead.
TEST(GitWindowFacts, OptimizeWorktreesJoinTheReportOrTheTranscript) {
  App app = app_in_repo();
  ASSERT_TRUE(ask_merged_worktrees(app, true, "permissions.toml: nothing to tidy\n"));
  open_pager(app.text.pager, kPagerPermissions, "permissions", "looking");
  std::vector<git::SweepRow> rows = {{false, "removed `t/wt-a` and branch `a`"},
                                     {true, "git branch -d b: error: not merged"}};
  apply(app, git::reply::WorktreeSweep{rows, true});
  EXPECT_TRUE(app.text.pager.open);
  EXPECT_FALSE(app.git->pending_optimize);
  ASSERT_TRUE(ask_merged_worktrees(app, false, "report\n"));
  app.text.pager.open = false;
  apply(app,
        git::reply::WorktreeSweep{std::unexpected(std::string("`/r` holds no branch")), false});
  EXPECT_FALSE(app.text.pager.open);
  EXPECT_NE(rows_text(app).find("worktrees: not looked at: `/r` holds no branch"),
            std::string::npos)
      << rows_text(app);
  // An answer nobody asked for is dropped.
  apply(app, git::reply::WorktreeSweep{rows, false});
  EXPECT_EQ(rows_text(app).find("worktrees: stale"), std::string::npos);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
