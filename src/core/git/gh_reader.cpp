// GitHub is asked only while something is expected to change: a check that
// runs, or a push GitHub has not seen yet. A sign-in failure is never retried
// by itself, since asking again cannot mend it.
#include "core/git/gh_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/git/text.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kLongestWait = seconds(300);
constexpr milliseconds kFirstRetry = seconds(60);
constexpr std::uint32_t kMaxFailures = 5;
constexpr std::size_t kLogLines = 200;

bool answer(GhReaderState& state, GitHubAnswer a) {
  return state.sink(reply::GitHubState{std::move(a)});
}

void reset(GhReaderState& state) {
  state.current_wait = state.base_wait;
  state.failures = 0;
  state.deadline.reset();
}

GitOutput run_gh(const GhReaderState& state, const std::vector<std::string>& args) {
  return state.run(state.top, "gh", args);
}

// Plans the next query after a found pull request; true when one is planned.
bool plan_after_found(GhReaderState& state, const PullRequestInfo& pr, GhClock::time_point now) {
  std::size_t counted = 0;
  bool running = false;
  for (const PrCheck& c : pr.checks) {
    if (c.state == CheckState::Skipped) continue;
    ++counted;
    running = running || c.state == CheckState::Pending;
  }
  // GitHub lags behind a push while it shows another head commit, or no
  // check yet for the new one.
  const bool lags = state.expected_head && !pr.head_oid.empty()
                        ? pr.head_oid != *state.expected_head || counted == 0
                        : counted == 0;
  bool allowed = false;
  if (lags) {
    allowed = state.countdown > 0;
    if (state.countdown > 0) --state.countdown;
  }
  if (state.fixed_interval) {
    state.deadline = now + *state.fixed_interval;
    return true;
  }
  if ((running || allowed) && state.base_wait.count() != 0 && !state.manual) {
    state.deadline = now + state.current_wait;
    state.current_wait = std::min(state.current_wait * 2, kLongestWait);
    return true;
  }
  state.current_wait = state.base_wait;
  return false;
}

bool failed(GhReaderState& state, std::string sentence, GhClock::time_point now) {
  ++state.failures;
  const bool sign_in = sentence.find("auth login") != std::string::npos;
  bool retry = true;
  if (!sign_in && state.fixed_interval) {
    state.deadline = now + *state.fixed_interval;
  } else if (state.failures >= kMaxFailures || sign_in || state.manual) {
    retry = false;
  } else {
    state.deadline = now + kFirstRetry * (1u << (state.failures - 1));
  }
  GitHubAnswer a;
  a.kind = GitHubAnswerKind::PrAskFailed;
  a.retry = retry;
  a.sentence = std::move(sentence);
  return answer(state, std::move(a));
}

bool query_by_number(GhReaderState& state, std::uint32_t number) {
  const GitOutput out = run_gh(state, gh_pr_query_args(PullRequestKey{number}));
  GitHubAnswer a;
  if (!out.ok) {
    a.kind = GitHubAnswerKind::PrAskFailed;
    a.sentence = first_gh_error_line(out.text);
    return answer(state, std::move(a));
  }
  PrAnswer parsed = parse_pr_answer(out.out);
  switch (parsed.kind) {
    case PrAnswer::Kind::Found:
      a.kind = GitHubAnswerKind::PrFound;
      a.pr = std::make_shared<const PullRequestInfo>(std::move(parsed.info));
      break;
    case PrAnswer::Kind::NoPullRequest:
      a.kind = GitHubAnswerKind::PrNotFound;
      break;
    case PrAnswer::Kind::Failed:
      a.kind = GitHubAnswerKind::PrAskFailed;
      a.sentence = std::move(parsed.failure);
      break;
  }
  return answer(state, std::move(a));
}

bool failed_job_log(GhReaderState& state, const ghreq::FailedJobLog& r) {
  const GitOutput out =
      run_gh(state, {"run", "view", "--job", std::to_string(r.job_id), "--log-failed"});
  std::string body = out.ok ? failed_job_log_body(out.out) : first_gh_error_line(out.text);
  return state.sink(
      reply::FileView{r.title + " · the failed steps' log", std::move(body), r.origin});
}

bool run_action(GhReaderState& state, const GitAction& action) {
  return state.sink(reply::ActionDone{std::make_shared<const GitActionResult>(
      run_git_action(state.run, state.act, state.top, action))});
}

// Without gh: the actions that need no GitHub still run; everything else is
// answered as unavailable or dropped.
void serve_without_gh(GhReaderState& state, GhRequests& requests) {
  if (!answer(state, GitHubAnswer{})) return;
  while (std::optional<GitHubRequest> request = requests.recv()) {
    bool listening = true;
    if (std::holds_alternative<ghreq::LoadPullRequest>(*request)) {
      listening = answer(state, GitHubAnswer{});
    } else if (auto* r = std::get_if<ghreq::RunAction>(&*request)) {
      const GitAction& action = r->action;
      // A deploy line never comes this way: the panel runs it itself.
      if (!needs_github(action))
        listening = run_action(state, action);
      else
        listening = state.sink(
            reply::ActionDone{std::make_shared<const GitActionResult>(gh_refusal(action))});
    }
    if (!listening) return;
  }
}

}  // namespace

std::string first_gh_error_line(std::string_view text) {
  std::string line = first_nonblank_line(text);
  return line.empty() ? "gh answered with an error and said nothing" : line;
}

std::string failed_job_log_body(std::string_view out) {
  const std::string text = platform::utf8_lossy(out);
  std::vector<std::string_view> lines = lines_of(text);
  std::string body;
  std::size_t first = 0;
  if (lines.size() > kLogLines) {
    first = lines.size() - kLogLines;
    body = fmt::format("… {} lines before these\n", first);
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    // gh prints the job, the step and the text separated by tabs.
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
      if (const auto tab2 = line.find('\t', tab + 1); tab2 != std::string_view::npos)
        line.remove_prefix(tab2 + 1);
    }
    const bool dated =
        line.size() >= 21 &&
        std::all_of(line.begin(), line.begin() + 4, [](char ch) { return ch >= '0' && ch <= '9'; });
    if (const auto z = dated ? line.find("Z ") : std::string_view::npos;
        z != std::string_view::npos && z < 32)
      line.remove_prefix(z + 2);
    body += line;
    body += '\n';
  }
  if (lines.empty()) body = "no failed step printed anything\n";
  return body;
}

bool refresh_pull_request(GhReaderState& state, GhClock::time_point now) {
  state.deadline.reset();
  if (!state.branch) {
    if (state.fixed_interval) state.deadline = now + *state.fixed_interval;
    GitHubAnswer a;
    a.kind = GitHubAnswerKind::PrNotFound;
    a.no_branch = true;
    return answer(state, std::move(a));
  }
  const GitOutput out = run_gh(state, gh_pr_query_args(PullRequestKey{*state.branch}));
  if (!out.ok) return failed(state, first_gh_error_line(out.text), now);
  PrAnswer parsed = parse_pr_answer(out.out, state.owner);
  if (parsed.kind == PrAnswer::Kind::Failed) return failed(state, std::move(parsed.failure), now);
  state.failures = 0;
  GitHubAnswer a;
  a.branch = state.branch;
  if (parsed.kind == PrAnswer::Kind::NoPullRequest) {
    a.kind = GitHubAnswerKind::PrNotFound;
    return answer(state, std::move(a));
  }
  parsed.info.requery_soon = plan_after_found(state, parsed.info, now);
  a.kind = GitHubAnswerKind::PrFound;
  a.pr = std::make_shared<const PullRequestInfo>(std::move(parsed.info));
  return answer(state, std::move(a));
}

bool serve_github_request(GhReaderState& state, GitHubRequest request, GhClock::time_point now) {
  return std::visit(
      [&](auto& r) -> bool {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ghreq::BranchChanged>) {
          state.branch = std::move(r.branch);
          state.owner = std::move(r.owner);
          reset(state);
          return state.manual || refresh_pull_request(state, now);
        } else if constexpr (std::is_same_v<T, ghreq::HeadAt>) {
          if (state.manual) return true;
          reset(state);
          state.countdown = 3;
          state.expected_head = std::move(r.oid);
          return refresh_pull_request(state, now);
        } else if constexpr (std::is_same_v<T, ghreq::LoadPullRequest>) {
          if (r.number) return query_by_number(state, *r.number);
          reset(state);
          return refresh_pull_request(state, now);
        } else if constexpr (std::is_same_v<T, ghreq::FailedJobLog>) {
          return failed_job_log(state, r);
        } else if constexpr (std::is_same_v<T, ghreq::RunAction>) {
          return run_action(state, r.action);
        } else {
          state.fixed_interval = r.interval;
          if (!r.interval) {
            state.deadline.reset();
            return true;
          }
          reset(state);
          return refresh_pull_request(state, now);
        }
      },
      request);
}

void gh_reader(GhReaderState state, GhRequests& requests, bool gh_found) {
  if (!gh_found) {
    serve_without_gh(state, requests);
    requests.close();
    return;
  }
  for (;;) {
    std::optional<GitHubRequest> request;
    if (state.deadline) {
      auto got =
          requests.recv_wait(std::max(*state.deadline - GhClock::now(), GhClock::duration::zero()));
      if (!got && got.error() == platform::ChannelEnd::Closed) break;
      if (!got) {
        if (!refresh_pull_request(state, GhClock::now())) break;
        continue;
      }
      request = std::move(*got);
    } else {
      request = requests.recv();
      if (!request) break;
    }
    if (!serve_github_request(state, std::move(*request), GhClock::now())) break;
  }
  requests.close();
}

}  // namespace vx::core::git
