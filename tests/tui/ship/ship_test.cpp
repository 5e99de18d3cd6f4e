// `/ship` in the App, driven by the repository worker's answers as they
// come back: the steps it chooses, the plan and the model's draft, the
// confirmation, the actions' results, the wait for the checks and the
// reports it ends with; the checks' verdicts; and the cleaning of a draft.
#include "tui/ship/ship.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/goal/ultra.h"
#include "tui/app/app.h"
#include "tui/app/calls.h"
#include "tui/app/keys.h"
#include "tui/app/state.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/git_app.h"
#include "tui/input/submit.h"
#include "tui/ship/pr_checks.h"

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
  App app = test_git::app_with_git(120, 40);
  app.session.model = "claude-x";
  app.session.account = "anthropic";
  return app;
}

AppAction apply(App& app, git::GitPanelReply r) {
  return apply_git_reply(app, std::move(r), t0);
}

std::shared_ptr<git::GitStatus> status(std::string branch, bool changed, std::uint32_t ahead = 0,
                                       std::string oid = "abcdef0123456789") {
  auto s = std::make_shared<git::GitStatus>();
  s->head = std::move(branch);
  s->upstream = "origin/" + s->head;
  s->oid = std::move(oid);
  s->ahead = ahead;
  if (changed) {
    git::GitEntry e;
    e.path = "f";
    e.kind = git::EntryKind::TrackedChange;
    e.x = '.';
    e.y = 'M';
    s->entries.push_back(e);
  }
  return s;
}

git::GitPanelReply status_reply(std::shared_ptr<git::GitStatus> s) {
  return git::reply::Status{std::move(s)};
}

std::shared_ptr<git::PullRequestInfo> pull_request(std::uint32_t number,
                                                   std::vector<git::CheckState> checks,
                                                   git::PrState state = git::PrState::Open) {
  auto pr = std::make_shared<git::PullRequestInfo>();
  pr->number = number;
  pr->state = state;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    git::PrCheck c;
    c.name = "check" + std::to_string(i + 1);
    c.state = checks[i];
    pr->checks.push_back(c);
  }
  return pr;
}

git::GitPanelReply found(std::shared_ptr<git::PullRequestInfo> pr, std::string branch) {
  git::GitHubAnswer a;
  a.kind = git::GitHubAnswerKind::PrFound;
  a.pr = std::move(pr);
  a.branch = std::move(branch);
  return git::reply::GitHubState{a};
}

git::GitPanelReply missing(std::string branch) {
  git::GitHubAnswer a;
  a.kind = git::GitHubAnswerKind::PrNotFound;
  a.branch = std::move(branch);
  return git::reply::GitHubState{a};
}

git::GitPanelReply done(std::string word, std::string url = {},
                        std::optional<std::string> sha = std::nullopt) {
  auto r = std::make_shared<git::GitActionResult>();
  r->word = std::move(word);
  r->done = true;
  r->message = r->word + " done";
  r->url = std::move(url);
  if (sha) {
    core::session::CommitRecord c;
    c.sha = *sha;
    c.subject = "Add a line";
    r->commit = c;
  }
  return git::reply::ActionDone{r};
}

// The requests the App sent to the worker since the last call, by index.
std::vector<std::size_t> sent(App& app) {
  (void)test_git::answer_git_checks(app);
  std::vector<std::size_t> out;
  while (auto r = app.git->requests->try_recv()) out.push_back(r->index());
  return out;
}

template <typename T>
std::optional<T> last_sent(App& app) {
  (void)test_git::answer_git_checks(app);
  std::optional<T> out;
  while (auto r = app.git->requests->try_recv())
    if (auto* t = std::get_if<T>(&*r)) out = std::move(*t);
  return out;
}

// `/ship` as typed: it asks the worker for a fresh status and decides when that comes, here the
// status the App holds, answered with the request's ticket.
void ship(App& app, std::string_view args) {
  (void)ship_command(app, args);
  if (!app.ship.asked) return;
  auto request = app.git->requests->try_recv();
  ASSERT_TRUE(request);
  const auto* fresh = std::get_if<git::req::RefreshNow>(&*request);
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh->ticket, 0u);
  (void)apply(app, git::reply::Status{app.git->window.status, fresh->ticket, {}});
}

std::string rows_text(const App& app) {
  std::string out;
  for (const auto& r : app.transcript.pending_rows) out += r + "\n";
  return out;
}

// The git window's record for one verdict.
struct VerdictCase {
  const char* what;
  std::shared_ptr<git::GitStatus> status;
  std::shared_ptr<git::PullRequestInfo> pr;
  std::string head_oid;
  bool head_moved;
  PrCheckKind kind;
  const char* line;
};

TEST(ShipChecks, TheVerdictsOfAPullRequestsChecks) {
  using S = git::CheckState;
  const auto behind = [] {
    auto s = status("main", false);
    s->behind = 2;
    return s;
  }();
  const VerdictCase cases[] = {
      {"two passed, one skipped", status("main", false),
       pull_request(12, {S::Passed, S::Skipped, S::Passed}), "", false, PrCheckKind::Passed,
       "every check of #12 passed: 2/2"},
      {"one commit unpushed", status("main", false, 1), pull_request(12, {S::Passed}), "", false,
       PrCheckKind::Failed, "1 commit of main is not pushed: the checks run on what is pushed"},
      {"two commits unpushed", status("main", false, 2), pull_request(12, {S::Passed}), "", false,
       PrCheckKind::Failed, "2 commits of main are not pushed: the checks run on what is pushed"},
      {"merged, every check passed", status("main", false),
       pull_request(12, {S::Passed}, git::PrState::Merged), "", false, PrCheckKind::CannotWait,
       "#12 is merged"},
      {"running before failed", status("main", false),
       pull_request(12, {S::Failed, S::Pending, S::Passed}), "", false, PrCheckKind::Waiting,
       "1 check of #12 runs"},
      {"failed", status("main", false), pull_request(12, {S::Failed, S::Passed, S::Failed}), "",
       false, PrCheckKind::Failed, "2 of 3 checks of #12 failed: check1, check3"},
      {"behind its upstream, the counts read", behind, pull_request(12, {S::Passed}), "0000000",
       false, PrCheckKind::Passed, "every check of #12 passed: 1/1"},
      {"another number", status("main", false), pull_request(9, {S::Passed}), "", false,
       PrCheckKind::CannotWait, "pull request #12 is not the branch's open one any more"},
      {"no checks, none expected", status("main", false), pull_request(12, {}), "", false,
       PrCheckKind::CannotWait, "pull request #12 has no checks: nothing to wait for"},
      {"no checks yet", status("main", false), pull_request(12, {}), "", true, PrCheckKind::Waiting,
       "no check of #12 has reported yet"},
      {"the push not seen, an answer due", status("main", false), pull_request(12, {S::Passed}),
       "0000000", true, PrCheckKind::Waiting, "GitHub has not seen the push to #12 yet"},
      {"the push not seen", status("main", false), pull_request(12, {S::Passed}), "0000000", false,
       PrCheckKind::CannotWait,
       "GitHub has not seen the push of abcdef0 yet: /goal resume looks again"},
  };
  for (const VerdictCase& c : cases) {
    App app = app_in_repo();
    apply(app, status_reply(c.status));
    c.pr->head_oid = c.head_oid;
    apply(app, found(c.pr, "main"));
    app.git->window.head_moved = c.head_moved;
    const PrCheckVerdict v = pr_checks_line(app.git->window, 12);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.line, c.line) << c.what;
  }
}

TEST(ShipCommand, StepsRefusalsAndTheWordsItTakes) {
  struct Case {
    bool main;
    bool changed;
    bool has_pr;
    const char* args;
    const char* row;
  };
  const Case cases[] = {
      {true, true, false, "", "/ship · ⟳ branch · commit"},
      {true, true, false, "--no-deploy", "/ship · ⟳ branch · commit"},
      {false, false, true, "", "/ship · – push · ⟳ checks · merge · deploy"},
  };
  for (const Case& c : cases) {
    App app = app_in_repo();
    apply(app, status_reply(status(c.main ? "main" : "topic", c.changed)));
    if (c.has_pr) apply(app, found(pull_request(3, {}), "topic"));
    (void)sent(app);
    ship(app, c.args);
    const std::string row = ship_row_text(app);
    EXPECT_TRUE(row.starts_with(c.row)) << row;
    if (c.main) {
      EXPECT_NE(row.find(" · commit · push · PR · checks · merge"), std::string::npos) << row;
      EXPECT_EQ(row.ends_with(" · deploy"), std::string_view(c.args).empty()) << row;
      // The worker is asked for a free name first; the branch is made with the one it gives.
      auto asked = last_sent<git::req::FreeBranch>(app);
      ASSERT_TRUE(asked);
      EXPECT_EQ(asked->name, "pr/wt-e48422");
      apply(app, git::reply::FreeBranch{"pr/wt-e48422-2"});
      EXPECT_TRUE(ship_row_text(app).starts_with("/ship · ⟳ branch pr/wt-e48422-2 · commit"))
          << ship_row_text(app);
      EXPECT_EQ(sent(app), std::vector<std::size_t>{11});  // RunAction, the branch
    }
  }

  // Without a worker to ask, the status held decides, and there is none yet.
  App gone = app_in_repo();
  gone.git->requests->close();
  ship(gone, "");
  EXPECT_NE(rows_text(gone).find("the repository's status has not come yet: try again in a moment"),
            std::string::npos)
      << rows_text(gone);

  App app = app_in_repo();
  apply(app, status_reply(status("main", false)));
  ship(app, "--fast");
  ship(app, "");
  app.turn.shell_running = "sleep 1";
  ship(app, "");
  app.turn.shell_running.reset();
  app.settings.session.github = core::GithubMode::Off;
  ship(app, "");
  const std::string rows = rows_text(app);
  for (const char* text :
       {"`/ship` does not take `--fast` · `/ship [--no-ci] [--no-deploy]` — commit, push, open the "
        "pull request, wait for its checks, merge, deploy",
        "nothing to ship: the tree is clean, nothing is to be pushed and the branch has no pull "
        "request",
        "/ship runs between turns: let this one end first",
        "github = \"off\" in settings.toml: GitHub is not asked"})
    EXPECT_NE(rows.find(text), std::string::npos) << text << "\n" << rows;
  EXPECT_FALSE(app.ship.run);

  // Without the remote the branch would go to, nothing is asked of git: no branch is made.
  for (const auto& [branch, upstream, remotes] :
       std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
           {"main", "upstream/main", {"upstream"}},
           {"topic", "", {}},
           {"topic", "fork/topic", {"origin"}}}) {
    App bare = app_in_repo();
    auto st = status(branch, true);
    st->upstream = upstream;
    st->remotes = remotes;
    st->remotes_read = true;
    apply(bare, status_reply(st));
    ship(bare, "");
    const std::string remote = branch == "main" || upstream.empty() ? "origin" : "fork";
    EXPECT_NE(
        rows_text(bare).find("the repository has no remote named " + remote +
                             ": /ship pushes there — `git remote add " + remote + " URL` names it"),
        std::string::npos)
        << branch << "\n"
        << rows_text(bare);
    EXPECT_FALSE(bare.ship.run);
    EXPECT_FALSE(last_sent<git::req::FreeBranch>(bare));
  }

  // The name's words are this session's last message, never an earlier session's
  // from the input history; a name git cannot give ends the run with git's words.
  App fresh = app_in_repo();
  fresh.line.request_history = {"an earlier session's words"};
  apply(fresh, status_reply(status("main", true)));
  ship(fresh, "");
  auto asked = last_sent<git::req::FreeBranch>(fresh);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->name, "pr/wt-e48422");
  apply(fresh, git::reply::FreeBranch{std::unexpected(std::string("git for-each-ref: boom"))});
  EXPECT_FALSE(fresh.ship.run);
  EXPECT_NE(rows_text(fresh).find("/ship · ✗ branch · commit"), std::string::npos)
      << rows_text(fresh);
  EXPECT_NE(rows_text(fresh).find("— git for-each-ref: boom"), std::string::npos)
      << rows_text(fresh);
}

// The working files are not watched: an edit made in another shell is seen only by a status
// read after /ship was typed. /ship decides on the answer to its own request, not on one that
// was on its way already, nor on the status held.
TEST(ShipCommand, DecidesOnAStatusReadAfterItWasTyped) {
  App app = app_in_repo();
  apply(app, status_reply(status("topic", false)));
  apply(app, missing("topic"));
  (void)sent(app);
  (void)ship_command(app, "--no-deploy");
  EXPECT_FALSE(app.ship.run);
  auto asked = last_sent<git::req::RefreshNow>(app);
  ASSERT_TRUE(asked);
  ASSERT_NE(asked->ticket, 0u);
  apply(app, status_reply(status("topic", false)));
  EXPECT_FALSE(app.ship.run);
  EXPECT_EQ(rows_text(app).find("nothing to ship"), std::string::npos) << rows_text(app);
  apply(app, git::reply::Status{status("topic", true), asked->ticket, {}});
  ASSERT_TRUE(app.ship.run);
  EXPECT_TRUE(ship_row_text(app).starts_with("/ship · ⟳ commit · push · PR · checks · merge"))
      << ship_row_text(app);

  // A status git cannot read starts nothing, and says why.
  App failing = app_in_repo();
  apply(failing, status_reply(status("topic", true)));
  (void)sent(failing);
  (void)ship_command(failing, "");
  asked = last_sent<git::req::RefreshNow>(failing);
  ASSERT_TRUE(asked);
  apply(failing,
        git::reply::Status{nullptr, asked->ticket, "git status: fatal: index file corrupt"});
  EXPECT_FALSE(failing.ship.run);
  EXPECT_NE(
      rows_text(failing).find("/ship did not start: the repository's status could not be read"),
      std::string::npos)
      << rows_text(failing);
}

// A draft that failed with a provider's words over several lines reads as one row.
TEST(ShipRun, AFailedDraftsWordsStayOnOneRow) {
  App app = app_in_repo();
  app.ship.start_draft = [](DraftRequest) -> std::expected<void, std::string> { return {}; };
  apply(app, status_reply(status("topic", true)));
  apply(app, missing("topic"));
  ship(app, "--no-deploy");
  git::CommitDraft commit;
  commit.add = {"f"};
  commit.text = "<files>\nM f\n</files>\n";
  apply(app, git::reply::Prepared{std::make_shared<const git::PreparedChange>(commit)});
  ASSERT_TRUE(app.ship.run && app.ship.run->phase == ShipPhase::Drafting);
  ServiceJobDone failed;
  failed.kind = kShipDraftErrand;
  failed.stamp = app.ship.run->draft;
  failed.failed = true;
  failed.text = "HTTP 529:\n  overloaded  \n\nlater";
  ship_draft_arrived(app, failed);
  EXPECT_FALSE(app.ship.run);
  EXPECT_NE(rows_text(app).find("— the draft did not come: HTTP 529: overloaded later"),
            std::string::npos)
      << rows_text(app);
  EXPECT_EQ(rows_text(app).find("^J"), std::string::npos) << rows_text(app);
}

// Main with one change and no pull request, through every step.
TEST(ShipRun, FromABranchToADeployWithTheModelsDrafts) {
  App app = app_in_repo();
  app.settings.session.ship_deploy = "touch deployed";
  std::vector<DraftRequest> drafts;
  app.ship.start_draft = [&](DraftRequest r) -> std::expected<void, std::string> {
    drafts.push_back(std::move(r));
    return {};
  };
  // The person's message, then a turn that ultra mode started and nobody typed.
  for (const std::string& text :
       {std::string("add a line to f"), core::wrap_ultra_tag("Ultra mode: carry on")}) {
    (void)begin_turn_state(app, text, {}, t0);
    app.turn.run_state = RunState::Idle;
  }
  apply(app, status_reply(status("main", true)));
  apply(app, missing("main"));
  ship(app, "");
  auto asked = last_sent<git::req::FreeBranch>(app);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->name.starts_with("pr/add-a-line-")) << asked->name;
  apply(app, git::reply::FreeBranch{asked->name});
  auto branch = last_sent<git::req::RunAction>(app);
  ASSERT_TRUE(branch);
  const std::string name = std::get<git::act::Branch>(branch->action).name;
  EXPECT_EQ(name, asked->name);

  apply(app, done("branch"));
  apply(app, status_reply(status(name, true)));
  auto plan = last_sent<git::req::PrepareChange>(app);
  ASSERT_TRUE(plan && plan->commit);
  EXPECT_EQ(plan->commit->scope, core::CommitScope::Session);
  EXPECT_EQ(ship_row_text(app),
            "/ship · ✓ branch " + name + " · ⟳ commit · push · PR · checks · merge · deploy");

  git::CommitDraft commit;
  commit.add = {"f"};
  commit.text = "<files>\nM f\n</files>\n";
  apply(app, git::reply::Prepared{std::make_shared<const git::PreparedChange>(commit)});
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].model, "claude-x@anthropic");
  EXPECT_FALSE(drafts[0].is_pull_request);
  // Only what the person wrote is the person's in the recap the draft is written from.
  EXPECT_NE(drafts[0].talk_recap.find("person: add a line to f"), std::string::npos)
      << drafts[0].talk_recap;
  EXPECT_EQ(drafts[0].talk_recap.find("<ultra"), std::string::npos) << drafts[0].talk_recap;
  EXPECT_EQ(drafts[0].work_state.find("<ultra"), std::string::npos) << drafts[0].work_state;
  EXPECT_TRUE(ship_draft_prompt(drafts[0]).starts_with(
      "You write the git commit message for the changes shown, made in a coding session with an "
      "agent."));

  // An answer to another draft is dropped; this one opens the confirmation.
  ServiceJobDone answer{kShipDraftErrand, {}, drafts[0].sequence + 1, false, "```\nNope\n```"};
  ship_draft_arrived(app, answer);
  EXPECT_FALSE(app.git->window.confirmation);
  answer.stamp = drafts[0].sequence;
  answer.text = "```text\nAdd a line to f\n```";
  ship_draft_arrived(app, answer);
  ASSERT_TRUE(app.git->window.confirmation);
  EXPECT_TRUE(app.git->window.confirmation->ship);
  EXPECT_EQ(app.git->window.confirmation->question, "commit 1 file: «Add a line to f»");
  (void)sent(app);
  (void)handle_key(app, make_key(KeyKind::Enter), t0);
  auto commit_action = last_sent<git::req::RunAction>(app);
  ASSERT_TRUE(commit_action);
  EXPECT_EQ(std::get<git::act::Commit>(commit_action->action).message, "Add a line to f");

  apply(app, done("commit", {}, "abc1234ffff"));
  apply(app, status_reply(status(name, false, 1)));
  auto pr_plan = last_sent<git::req::PrepareChange>(app);
  ASSERT_TRUE(pr_plan);
  EXPECT_FALSE(pr_plan->commit);
  git::PullRequestDraft pull;
  pull.branch = name;
  pull.default_branch = "main";
  pull.text = "<commits>\n- Add a line to f\n</commits>\n";
  apply(app, git::reply::Prepared{std::make_shared<const git::PreparedChange>(pull)});
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_TRUE(drafts[1].is_pull_request);
  ship_draft_arrived(app, {kShipDraftErrand, {}, drafts[1].sequence, false, "Add a line\n\nWhy."});
  ASSERT_TRUE(app.git->window.confirmation);
  (void)handle_key(app, char_key('y'), t0);
  auto pr_action = last_sent<git::req::RunAction>(app);
  ASSERT_TRUE(pr_action);
  EXPECT_EQ(std::get<git::act::PullRequest>(pr_action->action).title, "Add a line");

  apply(app, done("pull request", "https://github.test/o/r/pull/7/"));
  apply(app, status_reply(status(name, false)));
  auto watch = last_sent<git::req::SetCheckInterval>(app);
  ASSERT_TRUE(watch && watch->interval);
  apply(app, found(pull_request(7, {git::CheckState::Pending, git::CheckState::Passed}), name));
  EXPECT_NE(ship_row_text(app).find("⟳ checks 1/2"), std::string::npos) << ship_row_text(app);
  apply(app, found(pull_request(7, {git::CheckState::Passed, git::CheckState::Passed}), name));
  auto merge = last_sent<git::req::RunAction>(app);
  ASSERT_TRUE(merge);
  const auto& m = std::get<git::act::Merge>(merge->action);
  EXPECT_EQ(m.number, 7u);
  EXPECT_EQ(m.method, git::MergeMethod::Squash);
  EXPECT_TRUE(m.delete_branch);

  apply(app, done("merge"));
  (void)apply(app, status_reply(status(name, false)));
  // The deploy line too is put to the permission check; allowed, it runs as a `!` command.
  const core::GitAction* check = nullptr;
  for (const core::WorkerCommand& c : app.turn.worker_outbox)
    if (c.kind == core::WorkerCommandKind::CheckGitAction)
      check = std::get_if<core::GitAction>(&c.payload);
  ASSERT_TRUE(check);
  EXPECT_EQ(core::git_action_lines(*check), std::vector<std::string>{"touch deployed"});
  const std::uint64_t ticket = check->ticket;
  app.turn.worker_outbox.clear();
  const AppAction deploy = handle_event(app, GitChecked{ticket, std::nullopt}, t0);
  ASSERT_TRUE(std::holds_alternative<ActShellCommand>(deploy));
  EXPECT_EQ(std::get<ActShellCommand>(deploy).command, "touch deployed");
  ship_shell_done(app, "");
  EXPECT_FALSE(app.ship.run);
  EXPECT_NE(rows_text(app).find("/ship · ✓ branch " + name +
                                " · ✓ commit abc1234 · ✓ push · ✓ PR #7 · ✓ checks 2/2 · ✓ merge · "
                                "✓ deploy"),
            std::string::npos)
      << rows_text(app);
}

// Each step is put to the session's permission check before it runs; a refusal ends the run
// with the reason and sends nothing to the repository worker.
TEST(ShipRun, ARefusedStepEndsTheRunWithTheReason) {
  App app = app_in_repo();
  apply(app, status_reply(status("main", true)));
  (void)sent(app);
  ship(app, "");
  ASSERT_TRUE(last_sent<git::req::FreeBranch>(app));
  apply(app, git::reply::FreeBranch{"pr/wt-e48422"});
  const auto lines = test_git::answer_git_checks(app, "a rule refuses branches here");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("git switch --create pr/wt-")) << lines[0];
  EXPECT_TRUE(sent(app).empty());
  EXPECT_FALSE(app.ship.run);
  EXPECT_NE(rows_text(app).find("/ship · ✗ branch"), std::string::npos) << rows_text(app);
  EXPECT_NE(rows_text(app).find("— not run: a rule refuses branches here"), std::string::npos)
      << rows_text(app);
}

TEST(ShipRun, WithoutAModelTheCommitIsLeftToThePerson) {
  App app = app_in_repo();
  apply(app, status_reply(status("topic", true)));
  apply(app, found(pull_request(3, {}), "topic"));
  ship(app, "--no-deploy");
  git::CommitDraft commit;
  commit.add = {"f"};
  apply(app, git::reply::Prepared{std::make_shared<const git::PreparedChange>(commit)});
  EXPECT_FALSE(app.ship.run);
  EXPECT_NE(rows_text(app).find("/ship · ✗ commit · push · checks · merge — no model drafts here: "
                                "commit by hand first"),
            std::string::npos)
      << rows_text(app);
}

TEST(ShipRun, TheWaitForThePullRequestAndItsChecksEnds) {
  // A pull request without checks: the fourth answer says "none" and merges.
  App app = app_in_repo();
  apply(app, status_reply(status("topic", false)));
  apply(app, found(pull_request(3, {}), "topic"));
  ship(app, "--no-deploy");
  auto pr = pull_request(3, {});
  pr->requery_soon = true;
  for (int i = 0; i < 3; ++i) apply(app, found(pr, "topic"));
  EXPECT_NE(ship_row_text(app).find("⟳ checks …"), std::string::npos) << ship_row_text(app);
  (void)sent(app);
  apply(app, found(pr, "topic"));
  EXPECT_NE(ship_row_text(app).find("✓ checks none · ⟳ merge"), std::string::npos)
      << ship_row_text(app);

  // A branch whose pull request GitHub never reports: the fifth answer ends it.
  App lost = app_in_repo();
  apply(lost, status_reply(status("topic", false)));
  apply(lost, found(pull_request(3, {}), "topic"));
  ship(lost, "--no-deploy");
  for (int i = 0; i < 4; ++i) apply(lost, missing("topic"));
  EXPECT_TRUE(lost.ship.run);
  apply(lost, missing("topic"));
  EXPECT_FALSE(lost.ship.run);
  EXPECT_NE(rows_text(lost).find("✗ checks · merge — the branch's pull request was not found"),
            std::string::npos)
      << rows_text(lost);
}

TEST(ShipRun, AReportWithNoStepRunningFailsEveryStepOfTheFirstWaitingKind) {
  App app = app_in_repo();
  app.ship.run = ShipRun{};
  app.ship.run->steps = {{ShipKind::Push, ShipStepState::Done, {}},
                         {ShipKind::Checks, ShipStepState::Waiting, {}},
                         {ShipKind::Checks, ShipStepState::Waiting, {}},
                         {ShipKind::Merge, ShipStepState::Waiting, {}}};
  ship_report_line(app, "stop");
  EXPECT_NE(rows_text(app).find("/ship · ✓ push · ✗ checks · ✗ checks · merge — stop"),
            std::string::npos)
      << rows_text(app);
}

TEST(ShipDraft, CleaningAndThePullRequestsTitleAndBody) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string big = std::string(16383, 'a') + "é" + std::string(3614, 'b');
  const Case cases[] = {
      {"```markdown\nTitle\n\nBody line\n```", "Title\n\nBody line"},
      {"  ```  \n ", ""},
      {"```", ""},
      {"a\tb\nc\x1b[2J\xc2\x85", "ab\nc[2J"},
      {big, std::string(16383, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_draft_text(c.in), c.out) << c.in.substr(0, 40);

  const PullRequestText both = split_pull_request_draft("Title\r\n\nBody line", "fix it ");
  EXPECT_EQ(both.title, "Title");
  EXPECT_EQ(both.body, "Body line\n\n## The request\n\nfix it");
  const PullRequestText one = split_pull_request_draft("Only a title", "");
  EXPECT_EQ(one.title, "Only a title");
  EXPECT_EQ(one.body, "");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
