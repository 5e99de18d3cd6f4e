// The git window over a hand-made status: its sections and log as rows, the
// selection that never rests on a header, the push behind its confirmation,
// the diff's way into the text window and back, the notes a status or an
// action's result hands the model, and the /effort list; the pull-request
// view over a hand-made GitHub answer: its rows, the actions behind their
// confirmations (merge with its ways on Tab, re-run of each failed run
// once), the failed log and review threads handed to the model, the comment
// composer, and the finished checks told once.
#include "tui/git/link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/git/text.h"
#include "platform/env.h"
#include "tui/accounts/current_model.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/commands/dispatch.h"
#include "tui/commands/effort_command.h"
#include "tui/git/keys.h"
#include "tui/git/window.h"
#include "tui/git_app.h"
#include "tui/input/editor.h"
#include "tui/keys/windows.h"
#include "tui/render_theme.h"

// A status answer is written with its record alone: the ticket and the failure keep their
// defaults.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace vx::tui {
namespace VX_UNITY_ID {

namespace git = core::git;
using platform::MonoTime;

git::GitEntry entry(std::string path, git::EntryKind kind, char x, char y, std::string orig = {}) {
  git::GitEntry e;
  e.path = std::move(path);
  e.orig_path = std::move(orig);
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

std::shared_ptr<const git::GitStatus> status_of(std::string head, std::string upstream,
                                                std::vector<git::GitEntry> entries,
                                                std::uint32_t ahead = 0, std::uint32_t behind = 0) {
  auto s = std::make_shared<git::GitStatus>();
  s->head = std::move(head);
  s->oid = "0123456789abcdef";
  s->upstream = std::move(upstream);
  s->entries = std::move(entries);
  s->ahead = ahead;
  s->behind = behind;
  return s;
}

App git_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  App app = new_app(AppOptions{}, lookup);
  app.screen.columns = app.screen.content_width = 60;
  app.screen.rows = 30;
  app.git = std::make_shared<GitLink>();
  app.git->requests = std::make_shared<git::GitPanelRequests>();
  return app;
}

// The requests the repository worker was sent, the git actions among them once the session's
// permission check allowed them.
std::vector<git::GitPanelRequest> drain(App& app) {
  (void)test_git::answer_git_checks(app);
  std::vector<git::GitPanelRequest> out;
  while (auto r = app.git->requests->try_recv()) out.push_back(std::move(*r));
  return out;
}

void reply(App& app, git::GitPanelReply r) {
  (void)apply_git_reply(app, std::move(r), MonoTime{});
}

void press(App& app, std::initializer_list<KeyEvent> keys) {
  for (KeyEvent k : keys) EXPECT_TRUE(handle_key(app, k, MonoTime{}));
}

std::string row_texts(const GitWindow& w) {
  std::string out;
  for (const GitRow& r : w.rows) out += r.text + "\n";
  return out;
}

const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kEsc = make_key(KeyKind::Esc);

TEST(GitWindow, SectionsAndLogAsRows) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  EXPECT_EQ(row_texts(w), "reading the repository's status…\n");
  EXPECT_EQ(w.title, "git");
  const auto asked = drain(app);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<git::req::RefreshNow>(asked[0]));
  EXPECT_TRUE(std::holds_alternative<git::req::LoadLog>(asked[1]));

  using K = git::EntryKind;
  reply(app, git::reply::Status{status_of("main", "origin/main",
                                          {entry("a.c", K::TrackedChange, 'M', 'M'),
                                           entry("new.c", K::TrackedChange, 'R', '.', "old.c"),
                                           entry("gone.c", K::TrackedChange, '.', 'D'),
                                           entry("both.c", K::MergeConflict, 'U', 'U'),
                                           entry("u\x1b[2Jx", K::UntrackedFile, '?', '?')},
                                          2, 1)});
  reply(app, git::reply::Log{{{"abc1234", "Ann", "2 hours ago", "first"}}});
  EXPECT_EQ(row_texts(w),
            "Staged · 2\nM a.c\nR old.c → new.c\n"
            "Changed · 3\nM a.c\nD gone.c\nU both.c\n"
            "Untracked · 1\n? u^[[2Jx\n"
            "Log\nabc1234 first · Ann, 2 hours ago\n");
  EXPECT_EQ(w.title, "git · main");
  EXPECT_EQ(w.label, "↑2 ↓1 origin/main");
  EXPECT_EQ(w.rows[5].style, StyleSlot::removed);
  EXPECT_EQ(w.rows[6].style, StyleSlot::error);
  // The selection starts on the first file, never on a header; Home keeps it
  // there, and Up from it finds nothing above.
  EXPECT_EQ(w.selected, 1u);
  press(app, {make_key(KeyKind::Home), make_key(KeyKind::Up)});
  EXPECT_EQ(w.selected, 1u);
  press(app, {make_key(KeyKind::Down), make_key(KeyKind::Down)});
  EXPECT_EQ(w.selected, 4u);  // past the "Changed" header
  press(app, {make_key(KeyKind::End)});
  EXPECT_EQ(w.selected, 10u);

  // A poll that shrinks the list keeps the selection on the last file row.
  reply(app, git::reply::Log{});
  reply(app, git::reply::Status{status_of("", "", {entry("a.c", K::TrackedChange, 'M', '.')})});
  EXPECT_EQ(row_texts(w), "Staged · 1\nM a.c\n");
  EXPECT_EQ(w.selected, 1u);
  EXPECT_EQ(w.title, "git · a detached HEAD at 0123456");
  reply(app, git::reply::Status{status_of("main", "", {})});
  EXPECT_EQ(row_texts(w), "nothing to commit: the tree is clean\n");
}

TEST(GitWindow, PushWaitsForEnterOrY) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  press(app, {char_key('p')});
  EXPECT_EQ(app.screen.flash, "the status is still being read");
  reply(app, git::reply::Status{status_of("main", "", {})});
  (void)drain(app);

  press(app, {char_key('p')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "push main to origin, a new branch there");
  EXPECT_EQ(w.confirmation->command, "runs: git push --set-upstream origin main");
  press(app, {char_key('n')});
  EXPECT_FALSE(w.confirmation);
  EXPECT_EQ(app.screen.flash, "cancelled: nothing was run");
  EXPECT_TRUE(drain(app).empty());
  EXPECT_EQ(w.view, GitView::Status);

  // A key with a modifier is any other key.
  press(app, {char_key('p'), char_key('y', kAlt)});
  EXPECT_TRUE(drain(app).empty());

  press(app, {char_key('p'), char_key('y')});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  const auto* run = std::get_if<git::req::RunAction>(&sent[0]);
  ASSERT_TRUE(run);
  const auto* push = std::get_if<git::act::Push>(&run->action);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->target, (git::PushTarget{"origin", "main", 0, true}));
  EXPECT_EQ(app.screen.flash, "sent: what it came to is said when it ends");

  const struct {
    std::shared_ptr<const git::GitStatus> status;
    std::string said;
  } cases[] = {
      {status_of("main", "origin/main", {}), "nothing to push: main is even with origin/main"},
      {status_of("", "", {}), "HEAD is detached: there is no branch to push"},
  };
  for (const auto& c : cases) {
    reply(app, git::reply::Status{c.status});
    press(app, {char_key('p')});
    EXPECT_FALSE(w.confirmation);
    EXPECT_EQ(app.screen.flash, c.said);
  }
  reply(app, git::reply::Status{status_of("main", "up/main", {}, 3)});
  press(app, {char_key('p')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question, "push 3 commits of main to up/main");
  press(app, {kEnter});
  EXPECT_EQ(drain(app).size(), 1u);

  // A worktree's branch follows its base: it goes out under its own name.
  reply(app, git::reply::Status{status_of("pr/wt-login-fix", "origin/master", {}, 1)});
  press(app, {char_key('p')});
  ASSERT_TRUE(w.confirmation);
  EXPECT_EQ(w.confirmation->question,
            "push 1 commit of pr/wt-login-fix to origin under its own name, not to origin/master");
  EXPECT_EQ(w.confirmation->command, "runs: git push --set-upstream origin pr/wt-login-fix");
}

// A confirmed action goes to the session's permission check first: nothing reaches the
// repository worker until the verdict, and a refusal runs nothing and says why.
TEST(GitWindow, AConfirmedActionRunsOnlyWhenTheCheckAllowsIt) {
  for (const bool allowed : {true, false}) {
    App app = git_app();
    ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
    reply(app, git::reply::Status{status_of("main", "", {})});
    (void)drain(app);
    press(app, {char_key('p'), char_key('y')});
    EXPECT_FALSE(app.git->requests->try_recv());
    const auto lines = test_git::answer_git_checks(
        app, allowed ? std::nullopt : std::optional<std::string>("push is denied by a rule"));
    EXPECT_EQ(lines, std::vector<std::string>{"git push --set-upstream origin main"});
    auto sent = drain(app);
    ASSERT_EQ(sent.size(), allowed ? 1u : 0u);
    if (allowed) EXPECT_TRUE(std::holds_alternative<git::req::RunAction>(sent[0]));
    std::string rows;
    for (const auto& r : app.transcript.pending_rows) rows += r + "\n";
    EXPECT_EQ(rows.find("not run: push is denied by a rule") != std::string::npos, !allowed)
        << rows;
    // A verdict given twice, or for an action never sent, runs nothing.
    (void)git_action_checked(app, 1, std::nullopt);
    (void)git_action_checked(app, 99, std::nullopt);
    EXPECT_TRUE(drain(app).empty());
  }
}

TEST(GitWindow, DiffOpensTheTextWindowAndEscComesBack) {
  App app = git_app();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  reply(app,
        git::reply::Status{status_of("main", "",
                                     {entry("s.c", git::EntryKind::TrackedChange, 'A', '.'),
                                      entry("n.c", git::EntryKind::UntrackedFile, '?', '?')})});
  (void)drain(app);
  // Space stages or unstages by the row's section.
  press(app, {char_key(' ')});
  press(app, {make_key(KeyKind::Down), char_key(' ')});
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<git::req::UnstageFile>(sent[0]).path, "s.c");
  EXPECT_EQ(std::get<git::req::StageFile>(sent[1]).path, "n.c");

  press(app, {kEnter});
  sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<git::req::DiffFile>(sent[0]).kind, git::DiffKind::Untracked);
  reply(app, git::reply::FileView{"n.c · untracked",
                                  "+++ b/n.c\n+one\n-two\n@@ -0,0 +1 @@\n\nplain", 0});
  ASSERT_TRUE(app.text.pager.open);
  EXPECT_EQ(w.view, GitView::Closed);
  EXPECT_EQ(app.text.pager.title, "n.c · untracked");
  ASSERT_EQ(app.text.pager.lines.size(), 6u);
  const StyleSlot styles[] = {StyleSlot::text,    StyleSlot::added, StyleSlot::removed,
                              StyleSlot::heading, StyleSlot::text,  StyleSlot::text};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(app.text.pager.lines[i].style, styles[i]) << i;
  press(app, {kEsc});
  EXPECT_FALSE(app.text.pager.open);
  EXPECT_EQ(w.view, GitView::Status);
  EXPECT_EQ(w.selected, 3u);

  // An answer after Esc closed the window is dropped.
  press(app, {kEnter, kEsc});
  reply(app, git::reply::FileView{"n.c · untracked", "+one", 0});
  EXPECT_FALSE(app.text.pager.open);
  EXPECT_EQ(w.view, GitView::Closed);
}

// Drawn from the window's own record and the screen alone.
TEST(GitWindow, TooNarrowAsksForALargerWindow) {
  GitLink git;
  GitWindow& w = git.window;
  w.view = GitView::Status;
  git_status_view(w);
  ScreenState screen;
  screen.theme = render_test::no_colour_theme();
  screen.rows = 30;
  for (std::uint16_t columns : {29, 30}) {
    screen.content_width = columns;
    std::vector<std::string> rows;
    ASSERT_TRUE(push_git_window(git, screen, rows, 0));
    if (columns == 29) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0], "git: make the window larger;…");
    } else {
      ASSERT_EQ(rows.size(), 5u);
      EXPECT_EQ(rows[0], "┌ git ───────────────────────┐");
      EXPECT_EQ(rows[1], "│   reading the repository'… │");
    }
  }
}

TEST(GitWindow, StatusNotesTellTheModelOnce) {
  const auto main_even = status_of("main", "origin/main", {});
  const auto main_behind = status_of("main", "origin/main", {}, 0, 2);
  const auto topic = status_of("topic", "", {});
  const auto detached = status_of("", "", {});
  const struct {
    const git::GitStatus* before;
    std::shared_ptr<const git::GitStatus> now;
    std::optional<std::string> note;
  } cases[] = {
      {nullptr, main_even, std::nullopt},
      {main_even.get(), topic, "the repository's HEAD moved: it is topic now, it was main"},
      {topic.get(), detached,
       "the repository's HEAD moved: it is a detached HEAD at 0123456 now, it was topic"},
      {main_even.get(), main_behind,
       "the branch main is 2 commits behind its upstream: run `git pull --ff-only` or offer it "
       "before starting work"},
      {nullptr, main_behind,
       "the branch main is 2 commits behind its upstream: run `git pull --ff-only` or offer it "
       "before starting work"},
      {main_behind.get(), main_behind, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git_status_note(c.before, *c.now), c.note);

  App app = git_app();
  reply(app, git::reply::Status{main_even});
  EXPECT_TRUE(app.turn.worker_outbox.empty());
  reply(app, git::reply::Status{topic});
  ASSERT_EQ(app.turn.worker_outbox.size(), 1u);
  EXPECT_EQ(app.turn.worker_outbox[0].kind, core::WorkerCommandKind::AddNote);
  EXPECT_EQ(app.turn.worker_outbox[0].text,
            git::wrap_in_note("the repository's HEAD moved: it is topic now, it was main"));
}

TEST(GitWindow, ActionResultsAreSaidAndACommitIsRecorded) {
  App app = git_app();
  auto push = std::make_shared<git::GitActionResult>();
  push->word = "push";
  push->message = "push failed: the remote said no";
  push->output = "! [rejected] main -> main";
  reply(app, git::reply::ActionDone{push});
  EXPECT_TRUE(app.screen.flash.empty());
  std::string shown;
  for (const std::string& r : app.transcript.pending_rows) shown += r + "\n";
  EXPECT_NE(shown.find("push failed: the remote said no"), std::string::npos) << shown;
  EXPECT_NE(shown.find("! [rejected] main -> main"), std::string::npos) << shown;
  EXPECT_TRUE(drain(app).empty());
  EXPECT_TRUE(app.turn.worker_outbox.empty());

  auto pushed = std::make_shared<git::GitActionResult>(*push);
  pushed->done = true;
  pushed->message = "pushed main to origin";
  pushed->output.clear();
  reply(app, git::reply::ActionDone{pushed});
  EXPECT_EQ(app.screen.flash, "pushed main to origin");
  // A fresh status, and the branch's pull request again.
  const std::vector<git::GitPanelRequest> asked = drain(app);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<git::req::RefreshNow>(asked[0]));
  ASSERT_TRUE(std::holds_alternative<git::req::LoadPullRequest>(asked[1]));
  EXPECT_FALSE(std::get<git::req::LoadPullRequest>(asked[1]).number);
  EXPECT_TRUE(app.turn.worker_outbox.empty());

  auto commit = std::make_shared<git::GitActionResult>();
  commit->word = "commit";
  commit->done = true;
  commit->message = "committed abc1234 fix";
  commit->commit = core::session::CommitRecord{};
  commit->commit->sha = "abc1234def";
  reply(app, git::reply::ActionDone{commit});
  // The worker polls the status after a commit by itself; the recent commits
  // the window lists are asked for again.
  const std::vector<git::GitPanelRequest> after_commit = drain(app);
  ASSERT_EQ(after_commit.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<git::req::LoadLog>(after_commit[0]));
  ASSERT_EQ(app.turn.worker_outbox.size(), 1u);
  const auto* made = std::get_if<core::CommitMade>(&app.turn.worker_outbox[0].payload);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->note,
            git::wrap_in_note("The person did this in the repository: committed abc1234 fix."));
  EXPECT_EQ(made->commit.sha, "abc1234def");
}

TEST(EffortCommand, ListsTheLevelsAndMarksTheOneInForce) {
  App app = git_app();
  app.session.model = "claude-sonnet-4-5";
  app.session.effort = ai::EffortLevel::Medium;
  const std::string text = effort_levels_text(app);
  EXPECT_TRUE(text.starts_with("the effort levels of the model claude-sonnet-4-5 (")) << text;
  EXPECT_NE(text.find("\n* medium  medium"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  low     low"), std::string::npos) << text;

  CommandOutcome set = effort_command(app, "HIGH", MonoTime{});
  const auto* worker = std::get_if<OutWorker>(&set);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->command.kind, core::WorkerCommandKind::SetEffort);
  EXPECT_EQ(app.session.effort, ai::EffortLevel::High);
  EXPECT_NE(effort_levels_text(app).find("\n* high    high"), std::string::npos);

  (void)effort_command(app, "turbo", MonoTime{});
  EXPECT_EQ(app.session.effort, ai::EffortLevel::High);
  std::string shown;
  for (const std::string& r : app.transcript.pending_rows) shown += r + "\n";
  EXPECT_NE(shown.find("there is no level `turbo`; levels: "), std::string::npos) << shown;
}

// The level set for a model is the session's for that model: it is kept under
// the model's name, without the account, and a second level replaces the first.
TEST(EffortCommand, TheLevelIsRememberedForTheModel) {
  App app = git_app();
  app.session.model = "claude-sonnet-4-5";
  app.session.account = "work";
  (void)set_effort_level(app, ai::EffortLevel::Low);
  (void)set_effort_level(app, ai::EffortLevel::High);
  const auto& kept = app.accounts.model.remembered_efforts;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, "claude-sonnet-4-5");
  EXPECT_EQ(kept[0].second, ai::EffortLevel::High);
  EXPECT_EQ(preferred_model_effort(app, "claude-sonnet-4-5@work"), ai::EffortLevel::High);
}

// Ctrl+T goes round the model's levels: from the highest back to the lowest, a level the
// model does not take to its first; the flash names the level and the list.
TEST(EffortCommand, CtrlTGoesRoundTheLevels) {
  App app = git_app();
  app.session.model = "claude-sonnet-4-5";
  app.session.effort = ai::EffortLevel::Max;  // not among this model's levels
  KeyOutcome out = handle_key(app, char_key('t', kCtrl), MonoTime{});
  ASSERT_TRUE(out);
  const auto* worker = std::get_if<OutWorker>(&*out);
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->command.kind, core::WorkerCommandKind::SetEffort);
  const ai::EffortLevel first = app.session.effort;
  EXPECT_NE(first, ai::EffortLevel::Max);
  EXPECT_TRUE(
      app.screen.flash.starts_with("effort " + std::string(ai::effort_word(first)) + " · levels: "))
      << app.screen.flash;
  std::vector<ai::EffortLevel> seen{first};
  for (int i = 0; i < 8 && (seen.size() == 1 || app.session.effort != first); ++i) {
    (void)handle_key(app, char_key('t', kCtrl), MonoTime{});
    seen.push_back(app.session.effort);
  }
  EXPECT_EQ(app.session.effort, first) << "the round comes back to where it began";
  EXPECT_GE(seen.size(), 3u);
}

// ---- The pull-request view ----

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

std::vector<std::string> notes(App& app) {
  std::vector<std::string> out;
  for (const core::WorkerCommand& c : app.turn.worker_outbox)
    if (c.kind == core::WorkerCommandKind::AddNote) out.push_back(c.text);
  app.turn.worker_outbox.clear();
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
  App app = git_app();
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

// A failed question to GitHub is said at once to the person who looks at the pull request;
// with the window closed it waits in the view.
TEST(GitPullRequestView, AFailureOfGhIsFlashedWhileTheViewIsOpen) {
  App app = git_app();
  git::GitHubAnswer failed;
  failed.kind = git::GitHubAnswerKind::PrAskFailed;
  failed.sentence = "HTTP 502 from api.github.com";
  (void)apply_git_reply(app, git::reply::GitHubState{failed}, MonoTime{});
  EXPECT_TRUE(app.screen.flash.empty()) << app.screen.flash;
  (void)open_pull_request_window(app);
  EXPECT_EQ(row_texts(app.git->window), "gh: HTTP 502 from api.github.com\n");
  (void)apply_git_reply(app, git::reply::GitHubState{failed}, MonoTime{});
  EXPECT_EQ(app.screen.flash, "gh: HTTP 502 from api.github.com");
}

TEST(GitPullRequestView, MergeAsksTheFirstAllowedWayAndTabTurnsIt) {
  App app = git_app();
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
  EXPECT_EQ(app.screen.flash, "cancelled: nothing was run");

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
    EXPECT_EQ(app.screen.flash, c.said);
  }
}

TEST(GitPullRequestView, ReRunTakesEachFailedRunOnceAndStatusViewIgnoresPrKeys) {
  App app = git_app();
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
  EXPECT_EQ(app.screen.flash, "the failed checks are not Actions runs: o opens their pages");
  press(app, {char_key('f')});
  EXPECT_EQ(app.screen.flash, "that check is not an Actions job: its page is on o");
  answer(app, pr_of({check("ok", git::CheckState::Passed)}));
  press(app, {char_key('x')});
  EXPECT_EQ(app.screen.flash, "no check of the pull request failed");
}

TEST(GitPullRequestView, FailedLogAndThreadsGoToTheModel) {
  App app = git_app();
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

  // Enter on the failed check shows its log: the window waits for it, so the
  // answer is not dropped as one that came after Esc.
  (void)open_pull_request_window(app);
  (void)drain(app);
  select(app, "✗ build");
  press(app, {make_key(KeyKind::Enter)});
  sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<git::req::FailedJobLog>(sent[0]).origin, 0);
  (void)apply_git_reply(
      app, git::reply::FileView{"build · the failed steps' log", "step 3 failed\n", 0}, MonoTime{});
  EXPECT_TRUE(app.text.pager.open);
  EXPECT_EQ(app.text.pager.title, "build · the failed steps' log");

  // "a" on a thread row; on another row it asks for one.
  app.text.pager.open = false;
  (void)open_pull_request_window(app);
  select(app, "✓ lint");
  press(app, {char_key('a')});
  EXPECT_EQ(app.screen.flash, "a is for a review thread: choose one");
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
  App app = git_app();
  (void)open_pull_request_window(app);
  answer(app, pr_of({}, {thread("T1", "a.cpp", 4, false, "why?")}));
  (void)drain(app);
  select(app, "⊠ a.cpp:4");
  press(app, {char_key('c')});
  ASSERT_TRUE(app.git->composer);
  EXPECT_EQ(app.git->window.view, GitView::Closed);
  EXPECT_EQ(app.git->composer->lines[0].first, "a reply to the review thread at a.cpp:4 of #7");
  press(app, {make_key(KeyKind::Enter)});
  EXPECT_EQ(app.screen.flash, "write the words first, or Esc cancels");
  set_input_text(app, "  because  ");
  press(app, {make_key(KeyKind::Enter)});
  EXPECT_FALSE(app.git->composer);
  EXPECT_EQ(app.screen.flash, "posting the reply…");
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
  EXPECT_EQ(app.screen.flash, "cancelled: nothing was sent");
}

TEST(GitPullRequestView, FinishedChecksAreToldOnce) {
  App app = git_app();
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

// The sidebar's pull-request row opens the view, address or not; "r" there asks GitHub again
// and stays; "r" in the status view asks for the status and the log.
TEST(GitPullRequestView, TheSidebarRowOpensTheViewAndRAsksTheViewShown) {
  App app = git_app();
  reply(app, git::reply::Status{status_of("pr/fix", "origin/pr/fix", {})});
  answer(app, pr_of({check("build", git::CheckState::Failed, 11, 100)}));
  (void)drain(app);
  (void)run_numbered_action(app, 25, 0, MonoTime{});
  GitWindow& w = app.git->window;
  ASSERT_EQ(w.view, GitView::PullRequest);
  EXPECT_TRUE(row_texts(w).starts_with("#7 Fix the login\n")) << row_texts(w);
  auto is_branch_load = [](const git::GitPanelRequest& r) {
    const auto* load = std::get_if<git::req::LoadPullRequest>(&r);
    return load && !load->number;
  };
  auto sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(is_branch_load(sent[0]));

  press(app, {char_key('r')});
  EXPECT_EQ(w.view, GitView::PullRequest);
  EXPECT_EQ(app.screen.flash, "asked afresh");
  sent = drain(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(is_branch_load(sent[0]));

  press(app, {kEsc});
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  (void)drain(app);
  press(app, {char_key('r')});
  EXPECT_EQ(w.view, GitView::Status);
  sent = drain(app);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<git::req::RefreshNow>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<git::req::LoadLog>(sent[1]));

  // With GitHub off the row says so and opens nothing.
  press(app, {kEsc});
  app.settings.session.github = core::GithubMode::Off;
  (void)run_numbered_action(app, 25, 0, MonoTime{});
  EXPECT_EQ(w.view, GitView::Closed);
  EXPECT_TRUE(drain(app).empty());
}

// Until a pull request is known, a pushed branch's sidebar offers the row that opens the view,
// which asks GitHub (with github = "manual" nothing else asks).
TEST(GitPullRequestView, APushedBranchOffersTheRowUntilAPullRequestIsKnown) {
  App app = git_app();
  app.settings.session.github = core::GithubMode::Manual;
  app.session.status_facts.git.emplace();
  reply(app, git::reply::Status{status_of("pr/fix", "", {})});
  EXPECT_FALSE(app.session.status_facts.git->pr_on_request);
  reply(app, git::reply::Status{status_of("pr/fix", "origin/pr/fix", {})});
  EXPECT_TRUE(app.session.status_facts.git->pr_on_request);
  // With GitHub asked by itself the row stays too: the view says why no pull request is shown
  // (gh missing, gh's error, none open). Off, there is no row.
  app.settings.session.github = core::GithubMode::On;
  reply(app, git::reply::Status{status_of("pr/fix", "origin/pr/fix", {})});
  EXPECT_TRUE(app.session.status_facts.git->pr_on_request);
  app.settings.session.github = core::GithubMode::Off;
  reply(app, git::reply::Status{status_of("pr/fix", "origin/pr/fix", {})});
  EXPECT_FALSE(app.session.status_facts.git->pr_on_request);
}

// A status git cannot read stands in the window, not "reading…" for ever, and the sidebar
// stops calling the tree clean.
TEST(GitWindow, AStatusThatFailedIsShownInTheWindow) {
  App app = git_app();
  app.session.status_facts.git.emplace();
  ASSERT_TRUE(run_slash_command(app, "/git", MonoTime{}));
  GitWindow& w = app.git->window;
  EXPECT_EQ(row_texts(w), "reading the repository's status…\n");
  reply(app, git::reply::Status{nullptr, 0,
                                "git status: git did not start: No such file or directory\n"});
  EXPECT_EQ(row_texts(w), "git status: git did not start: No such file or directory\n");
  EXPECT_EQ(w.rows[0].style, StyleSlot::error);
  EXPECT_TRUE(app.session.status_facts.git->unread);
  reply(app, git::reply::Status{status_of("main", "", {})});
  EXPECT_EQ(row_texts(w), "nothing to commit: the tree is clean\n");
  EXPECT_FALSE(app.session.status_facts.git->unread);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
