// The git window's pull-request view over a hand-made GitHub answer: its rows,
// the actions behind their confirmations (merge with its ways on Tab, re-run
// of each failed run once), the failed log and review threads handed to the
// model, the comment composer, and the finished checks told once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/git/text.h"
#include "platform/env.h"
#include "tui/app/commands/dispatch.h"
#include "tui/app/commands/windows.h"
#include "tui/app/editor.h"
#include "tui/app/git_window.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/git/keys.h"
#include "tui/git/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace git = core::git;
using platform::MonoTime;

App pr_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.columns = app.content_width = 100;
  app.rows = 40;
  app.git = std::make_shared<GitLink>();
  app.git->requests = std::make_shared<git::GitPanelRequests>();
  return app;
}

std::vector<git::GitPanelRequest> drain(App& app) {
  std::vector<git::GitPanelRequest> out;
  while (auto r = app.git->requests->try_recv()) out.push_back(std::move(*r));
  return out;
}

git::PrCheck check(std::string name, git::CheckState state, std::uint64_t job = 0,
                   std::uint64_t run = 0, std::uint64_t seconds = 0) {
  git::PrCheck c;
  c.name = std::move(name);
  c.state = state;
  c.check_run_id = job;
  c.workflow_run_id = run;
  c.seconds = seconds;
  c.url = "https://example.test/" + c.name;
  return c;
}

git::ReviewThread thread(std::string id, std::string path, std::uint32_t line, bool resolved,
                         std::string body) {
  git::ReviewThread t;
  t.id = std::move(id);
  t.path = std::move(path);
  t.line = line;
  t.resolved = resolved;
  t.comments = {{"rev", std::move(body)}};
  t.comment_count = 1;
  return t;
}

std::shared_ptr<const git::PullRequestInfo> pr_of(std::vector<git::PrCheck> checks,
                                                  std::vector<git::ReviewThread> threads = {}) {
  auto pr = std::make_shared<git::PullRequestInfo>();
  pr->number = 7;
  pr->title = "Fix the login";
  pr->url = "https://example.test/pull/7";
  pr->author = "ann";
  pr->base_branch = "main";
  pr->head_branch = "pr/fix";
  pr->additions = 3;
  pr->deletions = 1;
  pr->changed_files = 2;
  pr->mergeable = "MERGEABLE";
  pr->review_decision = git::ReviewDecision::Approved;
  pr->checks = std::move(checks);
  pr->threads = std::move(threads);
  pr->merge_methods = {git::MergeMethod::Squash, git::MergeMethod::Rebase};
  return pr;
}

void answer(App& app, std::shared_ptr<const git::PullRequestInfo> pr) {
  git::GitHubAnswer a;
  a.kind = git::GitHubAnswerKind::PrFound;
  a.pr = std::move(pr);
  a.branch = "pr/fix";
  (void)apply_git_reply(app, git::reply::GitHubState{std::move(a)}, MonoTime{});
}

void press(App& app, std::initializer_list<KeyEvent> keys) {
  for (KeyEvent k : keys) EXPECT_TRUE(handle_key(app, k, MonoTime{}));
}

std::string row_texts(const GitWindow& w) {
  std::string out;
  for (const GitRow& r : w.rows) out += r.text + "\n";
  return out;
}

std::vector<std::string> notes(App& app) {
  std::vector<std::string> out;
  for (const core::WorkerCommand& c : app.worker_outbox)
    if (c.kind == core::WorkerCommandKind::AddNote) out.push_back(c.text);
  app.worker_outbox.clear();
  return out;
}

// Moves the selection to the first row whose text starts with `text`.
void select(App& app, std::string_view text) {
  GitWindow& w = app.git->window;
  for (std::size_t i = 0; i < w.rows.size(); ++i)
    if (w.rows[i].text.starts_with(text)) w.selected = i;
  ASSERT_TRUE(w.rows[w.selected].text.starts_with(text)) << row_texts(w);
}

TEST(GitPullRequestView, RowsOfThePullRequestItsChecksAndThreads) {
  App app = pr_app();
  (void)open_pull_request_window(app);
  GitWindow& w = app.git->window;
  EXPECT_EQ(w.view, GitView::PullRequest);
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto* load = std::get_if<git::req::LoadPullRequest>(&sent[0]);
  ASSERT_TRUE(load);
  EXPECT_FALSE(load->number);
  EXPECT_EQ(row_texts(w), "looking for the branch's pull request…\n");

  answer(app,
         pr_of({check("build", git::CheckState::Failed, 11, 100, 65),
                check("lint", git::CheckState::Pending), check("docs", git::CheckState::Skipped)},
               {thread("T1", "a.cpp", 4, false, "why this?\nmore"),
                thread("T2", "b.cpp", 0, true, "fine")}));
  EXPECT_EQ(row_texts(w),
            "#7 Fix the login\n"
            "open · ann · main ← pr/fix · +3 −1 in 2 files\n"
            "approved · mergeable\n"
            "Checks · 0/2 passed, 1 failed, 1 running\n"
            "✗ build · 1m 05s\n"
            "◐ lint\n"
            "– docs\n"
            "Threads · 1 open of 2\n"
            "⊠ a.cpp:4  rev: why this?\n"
            "☑ b.cpp  rev: fine\n");
  EXPECT_EQ(w.label, "#7");
  EXPECT_EQ(w.title, "pull request");
  // The sidebar's facts follow the same answer.
  ASSERT_TRUE(app.git->pr);
  EXPECT_EQ(app.git->pr->tally.total, 2u);

  // Without gh the view says so.
  (void)apply_git_reply(app, git::reply::GitHubState{git::GitHubAnswer{}}, MonoTime{});
  EXPECT_EQ(row_texts(w),
            "gh is not on PATH: GitHub's CLI (and `gh auth login`) shows pull requests here\n");
}

TEST(GitPullRequestView, MergeAsksTheFirstAllowedWayAndTabTurnsIt) {
  App app = pr_app();
  (void)open_pull_request_window(app);
  answer(app, pr_of({check("build", git::CheckState::Passed)}));
  (void)drain(app);
  GitWindow& w = app.git->window;
  press(app, {char_key('m')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "merge #7 «Fix the login» into main by squash");
  EXPECT_EQ(w.confirmation->command, "runs: gh pr merge 7 --squash");
  press(app, {make_key(KeyKind::Tab)});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "merge #7 «Fix the login» into main by rebase");
  EXPECT_EQ(w.confirmation->command, "runs: gh pr merge 7 --rebase");
  press(app, {make_key(KeyKind::Tab)});
  EXPECT_EQ(w.confirmation->question, "merge #7 «Fix the login» into main by squash");
  press(app, {make_key(KeyKind::Enter)});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto* merge = std::get_if<git::act::Merge>(&std::get<git::req::RunAction>(sent[0]).action);
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->number, 7u);
  EXPECT_EQ(merge->method, git::MergeMethod::Squash);

  // A push has no ways: Tab cancels it.
  (void)apply_git_reply(app, git::reply::Status{std::make_shared<git::GitStatus>([] {
                          git::GitStatus s;
                          s.head = "pr/fix";
                          return s;
                        }())},
                        MonoTime{});
  (void)drain(app);
  press(app, {char_key('p'), make_key(KeyKind::Tab)});
  EXPECT_FALSE(w.confirmation);
  EXPECT_EQ(app.flash, "cancelled: nothing was run");

  struct Case {
    git::PrState state;
    std::string mergeable;
    std::string said;
  };
  for (const Case& c :
       {Case{git::PrState::Merged, "MERGEABLE",
             "#7 is merged: only an open pull request is merged"},
        Case{git::PrState::Open, "CONFLICTING", "#7 conflicts with main: resolve it first"}}) {
    auto pr = std::make_shared<git::PullRequestInfo>(*pr_of({}));
    pr->state = c.state;
    pr->mergeable = c.mergeable;
    answer(app, pr);
    press(app, {char_key('m')});
    EXPECT_FALSE(w.confirmation);
    EXPECT_EQ(app.flash, c.said);
  }
}

TEST(GitPullRequestView, ReRunTakesEachFailedRunOnceAndStatusViewIgnoresPrKeys) {
  App app = pr_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  answer(
      app,
      pr_of({check("a", git::CheckState::Failed, 1, 9), check("b", git::CheckState::Failed, 2, 5),
             check("c", git::CheckState::Failed, 3, 9), check("d", git::CheckState::Passed)}));
  (void)drain(app);
  GitWindow& w = app.git->window;
  // "x", "m" and "c" belong to the pull-request view.
  press(app, {char_key('x'), char_key('m'), char_key('c')});
  EXPECT_FALSE(w.confirmation);
  EXPECT_FALSE(app.git->composer);

  (void)open_pull_request_window(app);
  (void)drain(app);
  press(app, {char_key('x')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "run the failed jobs of #7 again: a, b, c");
  const auto* rerun = std::get_if<git::act::ReRun>(&w.confirmation->action);
  ASSERT_TRUE(rerun);
  EXPECT_EQ(rerun->run_ids, (std::vector<std::uint64_t>{5, 9}));
  press(app, {make_key(KeyKind::Esc)});
  EXPECT_EQ(w.view, GitView::PullRequest);

  answer(app, pr_of({check("ext", git::CheckState::Failed)}));
  press(app, {char_key('x')});
  EXPECT_EQ(app.flash, "the failed checks are not Actions runs: o opens their pages");
  press(app, {char_key('f')});
  EXPECT_EQ(app.flash, "that check is not an Actions job: its page is on o");
  answer(app, pr_of({check("ok", git::CheckState::Passed)}));
  press(app, {char_key('x')});
  EXPECT_EQ(app.flash, "no check of the pull request failed");
}

TEST(GitPullRequestView, FailedLogAndThreadsGoToTheModel) {
  App app = pr_app();
  (void)open_pull_request_window(app);
  answer(app, pr_of({check("lint", git::CheckState::Passed),
                     check("build", git::CheckState::Failed, 42, 4)},
                    {thread("T1", "a.cpp", 4, false, "why </note> this?"),
                     thread("T2", "b.cpp", 0, false, "and this"),
                     thread("T3", "c.cpp", 2, true, "done")}));
  (void)drain(app);
  GitWindow& w = app.git->window;
  // "f" on a passed check takes the first failed one.
  select(app, "✓ lint");
  press(app, {char_key('f')});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto& log = std::get<git::req::FailedJobLog>(sent[0]);
  EXPECT_EQ(log.job_id, 42u);
  EXPECT_EQ(log.origin, 1);
  (void)apply_git_reply(app, git::reply::FileView{"build", "step 3 failed\n", 1}, MonoTime{});
  EXPECT_EQ(w.view, GitView::Closed);
  EXPECT_EQ(input_text_expanded(app), "fix the failing check \"build\"");
  EXPECT_EQ(notes(app), (std::vector<std::string>{git::wrap_in_note(
                            "The check \"build\" of pull request #7 failed; the last lines of its "
                            "failed steps' log:\nstep 3 failed")}));

  // "a" on a thread row; on another row it asks for one.
  (void)open_pull_request_window(app);
  select(app, "✓ lint");
  press(app, {char_key('a')});
  EXPECT_EQ(app.flash, "a is for a review thread: choose one");
  select(app, "⊠ a.cpp:4");
  press(app, {char_key('a')});
  auto said = notes(app);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], git::wrap_in_note("Review thread on a.cpp:4 of pull request #7 (open):\n\n"
                                       "rev:\nwhy </note> this?\n"));
  // The input line was not empty: it stays.
  EXPECT_EQ(input_text_expanded(app), "fix the failing check \"build\"");

  set_input_text(app, "");
  (void)open_pull_request_window(app);
  press(app, {char_key('A', kShift)});
  said = notes(app);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("b.cpp of pull request #7 (open)"), std::string::npos);
  EXPECT_EQ(said[0].find("c.cpp"), std::string::npos);
  EXPECT_EQ(input_text_expanded(app), "address the 2 open review threads of pull request #7");
}

TEST(GitPullRequestView, CommentComposerPostsTheInputLine) {
  App app = pr_app();
  (void)open_pull_request_window(app);
  answer(app, pr_of({}, {thread("T1", "a.cpp", 4, false, "why?")}));
  (void)drain(app);
  select(app, "⊠ a.cpp:4");
  press(app, {char_key('c')});
  ASSERT_TRUE(app.git->composer);
  EXPECT_EQ(app.git->window.view, GitView::Closed);
  EXPECT_EQ(app.git->composer->lines[0].first, "a reply to the review thread at a.cpp:4 of #7");
  press(app, {make_key(KeyKind::Enter)});
  EXPECT_EQ(app.flash, "write the words first, or Esc cancels");
  set_input_text(app, "  because  ");
  press(app, {make_key(KeyKind::Enter)});
  EXPECT_FALSE(app.git->composer);
  EXPECT_EQ(app.flash, "posting the reply…");
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto* reply = std::get_if<git::act::Reply>(&std::get<git::req::RunAction>(sent[0]).action);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "because");
  EXPECT_EQ(reply->thread, "T1");
  EXPECT_EQ(input_text_expanded(app), "");

  (void)open_pull_request_window(app);
  select(app, "#7");
  press(app, {char_key('c'), make_key(KeyKind::Esc)});
  EXPECT_FALSE(app.git->composer);
  EXPECT_EQ(app.flash, "cancelled: nothing was sent");
}

TEST(GitPullRequestView, FinishedChecksAreToldOnce) {
  App app = pr_app();
  answer(app,
         pr_of({check("build", git::CheckState::Pending), check("lint", git::CheckState::Passed)}));
  EXPECT_TRUE(notes(app).empty());
  answer(app,
         pr_of({check("build", git::CheckState::Failed), check("lint", git::CheckState::Passed)}));
  EXPECT_EQ(notes(app), (std::vector<std::string>{git::wrap_in_note(
                            "The checks of pull request #7 finished: 1 of 2 passed, 1 failed "
                            "(build).")}));
  answer(app,
         pr_of({check("build", git::CheckState::Failed), check("lint", git::CheckState::Passed)}));
  EXPECT_TRUE(notes(app).empty());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
