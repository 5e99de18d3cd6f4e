// GitHub's pull-request answer read into one record, the `gh` arguments, the
// date readers, and the GitHub reader's planning driven with a scripted gh
// and the instant given by the test (nothing sleeps).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/git/gh_reader.h"
#include "core/git/panel.h"
#include "core/git/pr.h"

namespace vx::core::git {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

// One pull request; `checks` and `extra` are spliced into it.
std::string pr_json(std::string_view checks, std::string_view extra = "",
                    std::string_view head = "abc") {
  return std::string(
             R"({"data":{"repository":{"mergeCommitAllowed":true,"squashMergeAllowed":true,)"
             R"("rebaseMergeAllowed":true,"viewerDefaultMergeMethod":"REBASE",)"
             R"("pullRequests":{"nodes":[{"number":7,"title":"Fix it","state":"OPEN",)"
             R"("isDraft":false,"url":"https://example.test/o/r/pull/7","headRefName":"topic",)"
             R"("headRefOid":")") +
         std::string(head) +
         R"(","baseRefName":"main","additions":3,"deletions":1,"changedFiles":2,)"
         R"("mergeable":"MERGEABLE","reviewDecision":"APPROVED","author":{"login":"ann"},"body":"b",)"
         R"("commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)" +
         std::string(checks) + "]}}}}]}" + std::string(extra) + "}]}}}}";
}

constexpr std::string_view kRunning =
    R"({"__typename":"CheckRun","name":"build","status":"IN_PROGRESS","conclusion":null})";
constexpr std::string_view kPassed =
    R"({"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"SUCCESS"})";

TEST(GitHubAnswer, ReadsTheRecordAndOrdersChecksAndThreads) {
  const std::string checks =
      std::string(R"({"name":"skip","conclusion":"SKIPPED","status":"COMPLETED"},)") +
      R"({"name":"ok","conclusion":"SUCCESS","status":"COMPLETED",)"
      R"("detailsUrl":"javascript:void","databaseId":-4,)"
      R"("startedAt":"2024-05-06T12:00:00Z","completedAt":"2024-05-06T12:01:30Z",)"
      R"("checkSuite":{"workflowRun":{"databaseId":99,"workflow":{"name":"CI"}}}},)"
      R"({"name":"run","conclusion":null,"status":"IN_PROGRESS"},)"
      R"({"name":"bad","conclusion":"FAILURE","status":"COMPLETED","databaseId":12,)"
      R"("startedAt":"2024-05-06T12:02:00Z","completedAt":"2024-05-06T12:01:00Z"},)"
      R"({"name":"requeued","conclusion":"FAILURE","status":"QUEUED"},)"
      R"({"context":"ci/status","state":"ERROR","targetUrl":"http://x.test/s"},)"
      R"({"context":"ci/wait","state":"EXPECTED"},null)";
  const std::string threads =
      R"(,"reviewThreads":{"totalCount":2,"nodes":[)"
      R"({"id":"T1","isResolved":true,"path":"a.c","line":3,"comments":{"totalCount":1,"nodes":[]}},)"
      R"({"id":"T2","isResolved":false,"path":"b.c","line":null,"originalLine":42,)"
      R"("comments":{"totalCount":12,"nodes":[{"author":null,"body":"x","diffHunk":""},)"
      R"({"author":{"login":"bo"},"body":"y","diffHunk":"@@ -1 +1 @@"},null]}}]})";
  const PrAnswer a = parse_pr_answer(pr_json(checks, threads));
  ASSERT_EQ(a.kind, PrAnswer::Kind::Found) << a.failure;
  const PullRequestInfo& pr = a.info;
  EXPECT_EQ(pr.number, 7u);
  EXPECT_EQ(pr.title, "Fix it");
  EXPECT_EQ(pr.author, "ann");
  EXPECT_EQ(pr.state, PrState::Open);
  EXPECT_EQ(pr.review_decision, ReviewDecision::Approved);
  EXPECT_EQ(pr.merge_methods, (std::vector<MergeMethod>{MergeMethod::Rebase, MergeMethod::Squash,
                                                        MergeMethod::Merge}));
  std::vector<std::pair<std::string, CheckState>> order;
  for (const PrCheck& c : pr.checks) order.emplace_back(c.name, c.state);
  EXPECT_EQ(order,
            (std::vector<std::pair<std::string, CheckState>>{{"bad", CheckState::Failed},
                                                             {"ci/status", CheckState::Failed},
                                                             {"run", CheckState::Pending},
                                                             {"requeued", CheckState::Pending},
                                                             {"ci/wait", CheckState::Pending},
                                                             {"", CheckState::Pending},
                                                             {"ok", CheckState::Passed},
                                                             {"skip", CheckState::Skipped}}));
  const PrCheck& ok = pr.checks[6];
  EXPECT_EQ(ok.workflow, "CI");
  EXPECT_EQ(ok.workflow_run_id, 99u);
  EXPECT_EQ(ok.check_run_id, 0u);  // negative
  EXPECT_EQ(ok.seconds, 90u);
  EXPECT_EQ(ok.url, "");                // not a web address
  EXPECT_EQ(pr.checks[0].seconds, 0u);  // ended before it started
  EXPECT_EQ(pr.checks[1].url, "http://x.test/s");
  ASSERT_EQ(pr.threads.size(), 2u);
  EXPECT_EQ(pr.threads[0].id, "T2");  // unresolved first
  EXPECT_EQ(pr.threads[0].line, 42u);
  EXPECT_EQ(pr.threads[0].diff_hunk, "@@ -1 +1 @@");
  EXPECT_EQ(pr.threads[0].comment_count, 12u);
  EXPECT_EQ(pr.threads[0].comments, (std::vector<ReviewComment>{{"", "x"}, {"bo", "y"}, {"", ""}}));
  EXPECT_EQ(pr.threads[1].line, 3u);
}

TEST(GitHubAnswer, OutcomesStatesAndNumbers) {
  struct Case {
    std::string text;
    PrAnswer::Kind kind;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"null", PrAnswer::Kind::NoPullRequest, ""},
      {R"({"data":{"repository":{"pullRequests":{"nodes":[]}}}})", PrAnswer::Kind::NoPullRequest,
       ""},
      {R"({"data":{"repository":{"pullRequest":null}}})", PrAnswer::Kind::NoPullRequest, ""},
      {R"({"data":null,"errors":[{"message":"a"},null,{"message":"b","type":"X"}]})",
       PrAnswer::Kind::Failed, "a; b"},
      {"", PrAnswer::Kind::Failed, "GitHub's answer is not JSON at byte 0"},
      {R"({"data":{"repository":{"pullRequests":[]}}})", PrAnswer::Kind::Failed,
       "GitHub's answer is not JSON at byte 38"},
      {"{} x", PrAnswer::Kind::Failed, "GitHub's answer is not JSON at byte 3"},
      // Read in full: a fault behind it does not matter.
      {R"({"data":{"repository":{"pullRequest":{"number":1}}}} garbage)", PrAnswer::Kind::Found,
       ""},
  };
  for (const Case& c : cases) {
    const PrAnswer a = parse_pr_answer(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.failure, c.failure) << c.text;
  }

  struct State {
    std::string fields;
    PrState state;
    ReviewDecision review;
    std::uint32_t number;
  };
  const std::vector<State> states = {
      {R"("state":"CLOSED","isDraft":true,"reviewDecision":null,"number":5000000000)",
       PrState::Closed, ReviewDecision::None, 4294967295u},
      {R"("state":"OPEN","isDraft":true,"reviewDecision":"COMMENTED","number":-3)", PrState::Draft,
       ReviewDecision::None, 0},
      {R"("state":"MERGED","isDraft":null,"reviewDecision":"CHANGES_REQUESTED","number":null)",
       PrState::Merged, ReviewDecision::ChangesRequested, 0},
      {R"("state":"OPEN","reviewDecision":"REVIEW_REQUIRED","number":2)", PrState::Open,
       ReviewDecision::ReviewRequired, 2},
  };
  for (const State& s : states) {
    const PrAnswer a =
        parse_pr_answer(R"({"data":{"repository":{"pullRequest":{)" + s.fields + "}}}}");
    ASSERT_EQ(a.kind, PrAnswer::Kind::Found) << s.fields;
    EXPECT_EQ(a.info.state, s.state) << s.fields;
    EXPECT_EQ(a.info.review_decision, s.review) << s.fields;
    EXPECT_EQ(a.info.number, s.number) << s.fields;
  }

  // Squash not allowed, the default "SQUASH": nothing moves.
  const PrAnswer ways = parse_pr_answer(
      R"({"data":{"repository":{"pullRequest":{"number":1},"mergeCommitAllowed":true,)"
      R"("squashMergeAllowed":false,"rebaseMergeAllowed":true,"viewerDefaultMergeMethod":"SQUASH"}}})");
  EXPECT_EQ(ways.info.merge_methods,
            (std::vector<MergeMethod>{MergeMethod::Merge, MergeMethod::Rebase}));
}

TEST(GitHubAnswer, QueryArguments) {
  const std::vector<std::string> by_branch = gh_pr_query_args(PullRequestKey{std::string("topic")});
  ASSERT_EQ(by_branch.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(by_branch.begin(), by_branch.begin() + 9),
            (std::vector<std::string>{"api", "graphql", "-F", "owner={owner}", "-F", "repo={repo}",
                                      "-f", "branch=topic", "-f"}));
  const std::string fragment =
      "fragment P on PullRequest{number title state isDraft url headRefName headRefOid baseRefName "
      "additions deletions changedFiles mergeable reviewDecision author{login} "
      "headRepositoryOwner{login} body "
      "commits(last:1){nodes{commit{statusCheckRollup{contexts(first:100){nodes{__typename ... on "
      "CheckRun{name status conclusion detailsUrl databaseId startedAt completedAt "
      "checkSuite{workflowRun{databaseId workflow{name}}}} ... on StatusContext{context state "
      "targetUrl}}}}}}} reviewThreads(first:100){totalCount nodes{id isResolved path line "
      "originalLine comments(first:10){totalCount nodes{author{login} body diffHunk}}}}}";
  EXPECT_EQ(
      by_branch[9],
      "query=query($owner:String!,$repo:String!,$branch:String!){repository(owner:$owner,name:"
      "$repo){mergeCommitAllowed squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod "
      "pullRequests(headRefName:$branch,states:[OPEN],first:10,orderBy:{field:UPDATED_AT,"
      "direction:DESC}){nodes{...P}}}}" +
          fragment);
  const std::vector<std::string> by_number = gh_pr_query_args(PullRequestKey{std::uint32_t{12}});
  EXPECT_EQ(by_number[6], "-F");
  EXPECT_EQ(by_number[7], "number=12");
  EXPECT_EQ(
      by_number[9],
      "query=query($owner:String!,$repo:String!,$number:Int!){repository(owner:$owner,name:$repo)"
      "{mergeCommitAllowed squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod "
      "pullRequest(number:$number){...P}}}" +
          fragment);
}

// A fork's pull request from a branch of the same name comes first: the one
// from the push remote's owner is taken, whatever the case of the login.
TEST(GitHubAnswer, TheBranchsPullRequestIsThePushRemoteOwners) {
  const std::string text = R"({"data":{"repository":{"pullRequests":{"nodes":[)"
                           R"({"number":9,"headRepositoryOwner":{"login":"forker"}},)"
                           R"({"number":4,"headRepositoryOwner":{"login":"Owner"}}]}}}})";
  EXPECT_EQ(parse_pr_answer(text).info.number, 9u);
  EXPECT_EQ(parse_pr_answer(text, "owner").info.number, 4u);
  EXPECT_EQ(parse_pr_answer(text, "owner").info.head_owner, "Owner");
  EXPECT_EQ(parse_pr_answer(text, "someone").kind, PrAnswer::Kind::NoPullRequest);

  const struct {
    std::string_view url;
    std::optional<std::string> owner;
  } cases[] = {
      {"https://github.com/owner/repo.git", "owner"},
      {"https://localhost:8443/o/r", "o"},
      {"git@github.com:owner/repo.git", "owner"},
      {"ssh://git@github.com/owner/repo/", "owner"},
      {"https://ghe.example/sub/owner/repo", "owner"},
      {"../origin.git", std::nullopt},
      {"/srv/git/owner/repo.git", std::nullopt},
      {"https://github.com/repo", std::nullopt},
      {"host:repo.git", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_owner(c.url), c.owner) << c.url;
}

TEST(GitHubAnswer, Dates) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> date, time;
  };
  const std::vector<Case> cases = {
      {"1970-01-01", 0, std::nullopt},
      {"1970-01-02", 86400, std::nullopt},
      {" 1970-01-02", 86400, std::nullopt},
      {"1969-12-31", std::nullopt, std::nullopt},
      {"1970-13-01", std::nullopt, std::nullopt},
      {"1970-01-01T00:01:02Z", 0, 62},
      {"2024-05-06T12:34:56.789+02:00", 1714953600, 1714998896},
      {"1970-02-31T00:00:00Z", 61 * 86400, 61 * 86400},
      {"1970-01-0", std::nullopt, std::nullopt},
      {"1970-01-01T00:01", 0, std::nullopt},
      {"99999999999999999-01-01", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_iso_date(c.text), c.date) << c.text;
    EXPECT_EQ(parse_iso_time(c.text), c.time) << c.text;
  }
}

// The reader around a scripted gh: each run takes the next answer (the last
// repeats) and every reply is kept.
struct Reader {
  std::deque<GitOutput> answers;
  std::vector<std::vector<std::string>> runs;
  std::vector<GitPanelReply> replies;
  GhReaderState state;
  GhClock::time_point now{};

  Reader() {
    state.top = "/nowhere";
    state.run = [this](const std::string&, std::string_view program,
                       const std::vector<std::string>& args) {
      EXPECT_EQ(program, "gh");
      runs.push_back(args);
      GitOutput out = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return out;
    };
    state.sink = [this](GitPanelReply r) {
      replies.push_back(std::move(r));
      return true;
    };
  }
  void answer(std::string out) { answers.assign({GitOutput{std::move(out), "", true}}); }
  GitHubAnswer last() { return std::get<reply::GitHubState>(replies.back()).answer; }
  // The planned wait from now, or none; the clock then moves to the deadline.
  std::optional<std::chrono::milliseconds> next_wait() {
    if (!state.deadline) return std::nullopt;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*state.deadline - now);
    now = *state.deadline;
    return wait;
  }
  void serve(GitHubRequest r) { ASSERT_TRUE(serve_github_request(state, std::move(r), now)); }
  void fire() { ASSERT_TRUE(refresh_pull_request(state, now)); }
};

TEST(GitHubReader, ChecksRunningDoubleTheWaitUpToFiveMinutes) {
  Reader r;
  r.answer(pr_json(kRunning));
  r.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(r.runs.at(0), gh_pr_query_args(PullRequestKey{std::string("topic")}));
  EXPECT_EQ(r.last().kind, GitHubAnswerKind::PrFound);
  EXPECT_EQ(r.last().branch, std::optional<std::string>("topic"));
  EXPECT_TRUE(r.last().pr->requery_soon);
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 6; ++i) {
    waits.push_back(*r.next_wait());
    r.fire();
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{20s, 40s, 80s, 160s, 300s, 300s}));
  r.answer(pr_json(kPassed));
  r.fire();
  EXPECT_FALSE(r.last().pr->requery_soon);
  EXPECT_EQ(r.next_wait(), std::nullopt);
  EXPECT_EQ(r.state.current_wait, 20s);

  // checks_poll = "off": a running check is not asked again.
  Reader off;
  off.state.base_wait = off.state.current_wait = 0s;
  off.answer(pr_json(kRunning));
  off.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(off.next_wait(), std::nullopt);
}

TEST(GitHubReader, AfterAPushGitHubIsAskedAtMostThreeMoreTimes) {
  Reader r;
  r.answer(pr_json(""));
  r.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(r.next_wait(), std::nullopt);  // no check and no push: nothing to wait for
  r.serve(ghreq::HeadAt{"new"});
  std::vector<std::chrono::milliseconds> waits;
  while (auto w = r.next_wait()) {
    waits.push_back(*w);
    r.fire();
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{20s, 40s, 80s}));
  EXPECT_EQ(r.runs.size(), 5u);

  // The new head with its check: asked again only while the check runs.
  Reader seen;
  seen.answer(pr_json(kPassed, "", "new"));
  seen.serve(ghreq::HeadAt{"new"});
  EXPECT_EQ(seen.next_wait(), std::nullopt);
}

TEST(GitHubReader, ManualModeNoBranchAndNoPullRequest) {
  Reader r;
  r.state.manual = true;
  r.answer(pr_json(kRunning));
  r.serve(ghreq::BranchChanged{"topic", {}});
  r.serve(ghreq::HeadAt{"x"});
  EXPECT_TRUE(r.runs.empty());
  r.serve(ghreq::LoadPullRequest{});
  EXPECT_EQ(r.runs.size(), 1u);
  EXPECT_EQ(r.last().kind, GitHubAnswerKind::PrFound);
  EXPECT_EQ(r.next_wait(), std::nullopt);

  Reader none;
  none.answer(R"({"data":{"repository":{"pullRequests":{"nodes":[]}}}})");
  none.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(none.last().kind, GitHubAnswerKind::PrNotFound);
  EXPECT_EQ(none.last().branch, std::optional<std::string>("topic"));
  EXPECT_EQ(none.next_wait(), std::nullopt);
  none.serve(ghreq::BranchChanged{std::nullopt, {}});
  EXPECT_EQ(none.runs.size(), 1u);  // a detached HEAD asks nothing
  EXPECT_TRUE(none.last().no_branch);

  // By number: asked once, nothing planned, no branch in the answer.
  Reader number;
  number.answer(pr_json(kRunning));
  number.serve(ghreq::LoadPullRequest{12});
  EXPECT_EQ(number.runs.at(0), gh_pr_query_args(PullRequestKey{std::uint32_t{12}}));
  EXPECT_EQ(number.last().branch, std::nullopt);
  EXPECT_FALSE(number.last().pr->requery_soon);
  EXPECT_EQ(number.next_wait(), std::nullopt);
}

TEST(GitHubReader, FailuresRetryFourTimesAndASignInFailureNever) {
  Reader r;
  r.answers.assign({GitOutput{"", "\n  \nHTTP 502: bad gateway\nmore", false}});
  r.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(r.last().kind, GitHubAnswerKind::PrAskFailed);
  EXPECT_EQ(r.last().sentence, "HTTP 502: bad gateway");
  std::vector<std::chrono::milliseconds> waits;
  while (auto w = r.next_wait()) {
    waits.push_back(*w);
    r.fire();
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{60s, 120s, 240s, 480s}));
  EXPECT_FALSE(r.last().retry);

  Reader login;
  login.answers.assign(
      {GitOutput{"", "To get started with GitHub CLI, please run:  gh auth login", false}});
  login.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_FALSE(login.last().retry);
  EXPECT_EQ(login.next_wait(), std::nullopt);
  login.answers.assign({GitOutput{"", "", false}});
  login.serve(ghreq::LoadPullRequest{3});
  EXPECT_EQ(login.last().sentence, "gh answered with an error and said nothing");

  Reader unreadable;
  unreadable.answer("<html>");
  unreadable.serve(ghreq::BranchChanged{"topic", {}});
  EXPECT_EQ(unreadable.last().sentence, "GitHub's answer is not JSON at byte 0");
  EXPECT_TRUE(unreadable.last().retry);
}

TEST(GitHubReader, FixedIntervalAsksInEitherModeUntilCleared) {
  for (const bool manual : {false, true}) {
    Reader r;
    r.state.manual = manual;
    r.answer(pr_json(kPassed));
    r.serve(ghreq::BranchChanged{"topic", {}});
    r.serve(ghreq::SetCheckInterval{10s});
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.next_wait(), std::optional<std::chrono::milliseconds>(10s));
      r.fire();
    }
    // Failures other than sign-in keep the interval too.
    r.answers.assign({GitOutput{"", "timeout", false}});
    r.fire();
    EXPECT_EQ(r.next_wait(), std::optional<std::chrono::milliseconds>(10s));
    r.serve(ghreq::SetCheckInterval{std::nullopt});
    EXPECT_EQ(r.next_wait(), std::nullopt);
  }
  Reader none;
  none.answer("null");
  none.serve(ghreq::BranchChanged{"topic", {}});
  none.serve(ghreq::SetCheckInterval{10s});
  EXPECT_EQ(none.next_wait(), std::nullopt);  // no pull request: not asked again
}

TEST(GitHubReader, FailedJobLogKeepsTheLast200LinesWithoutColumnsAndTimes) {
  std::string out;
  for (int i = 1; i <= 250; ++i)
    out += "build\tRun tests\t2024-05-06T12:00:00.1234567Z line " + std::to_string(i) + "\n";
  std::string want = "… 50 lines before these\n";
  for (int i = 51; i <= 250; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(failed_job_log_body(out), want);
  EXPECT_EQ(failed_job_log_body(""), "no failed step printed anything\n");
  EXPECT_EQ(failed_job_log_body("short Z line\n2024 too short Z \n"),
            "short Z line\n2024 too short Z \n");

  Reader r;
  r.answers.assign({GitOutput{"a\tb\tboom\n", "", true}, GitOutput{"", "no such job", false}});
  r.serve(ghreq::FailedJobLog{"build", 42, 3});
  EXPECT_EQ(r.runs.at(0), (std::vector<std::string>{"run", "view", "--job", "42", "--log-failed"}));
  auto view = std::get<reply::FileView>(r.replies.back());
  EXPECT_EQ(view.title, "build · the failed steps' log");
  EXPECT_EQ(view.body, "boom\n");
  EXPECT_EQ(view.origin, 3);
  r.serve(ghreq::FailedJobLog{"build", 42, 0});
  EXPECT_EQ(std::get<reply::FileView>(r.replies.back()).body, "no such job");
}

// Without gh: one `PrUnavailable`, a pull request asked for is unavailable
// again, a GitHub action is refused unrun, and the channel is closed after.
TEST(GitHubReader, WithoutGhServesOnlyWhatNeedsNoGitHub) {
  Reader r;
  r.answers.assign({GitOutput{}});
  GhRequests requests;
  requests.send(ghreq::LoadPullRequest{});
  requests.send(ghreq::RunAction{act::Comment{"hi", 7}});
  requests.send(ghreq::BranchChanged{"topic", {}});
  requests.close();
  gh_reader(r.state, requests, false);
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(std::get<reply::GitHubState>(r.replies[0]).answer.kind,
            GitHubAnswerKind::PrUnavailable);
  EXPECT_EQ(std::get<reply::GitHubState>(r.replies[1]).answer.kind,
            GitHubAnswerKind::PrUnavailable);
  EXPECT_EQ(std::get<reply::ActionDone>(r.replies[2]).result->message,
            "comment: gh is not on PATH, or github = \"off\"");
  EXPECT_TRUE(r.runs.empty());
  EXPECT_FALSE(requests.send(ghreq::LoadPullRequest{}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::git
